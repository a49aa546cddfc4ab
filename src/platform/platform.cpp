/*
 * Builds one shared Platform on first use, its pointers all null.
 */
#include "platform/platform.h"

namespace korvald {

Platform& platform() {
    static Platform instance;
    return instance;
}

} // namespace korvald
