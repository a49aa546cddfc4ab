#pragma once
// The real file store and places installed for as long as the object lives, as a front end
// installs them; what was installed before is put back.
#include "platform/platform.h"
#include "posix/posix_file_store.h"

namespace korvald::testutil {

class RealDisk {
  public:
    RealDisk() : files_(platform().files), places_(platform().places) {
        platform().files = &posixFileStore();
        platform().places = &posixPlaces();
    }
    RealDisk(const RealDisk&) = delete;
    RealDisk& operator=(const RealDisk&) = delete;
    ~RealDisk() {
        platform().files = files_;
        platform().places = places_;
    }

  private:
    FileStore* files_;
    Places* places_;
};

} // namespace korvald::testutil
