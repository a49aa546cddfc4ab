#include "session/session.h"

namespace korvald {

Session& session() {
    static Session s;
    return s;
}

void resetSession() {
    session() = Session{};
}

} // namespace korvald
