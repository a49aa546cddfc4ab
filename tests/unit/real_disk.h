#pragma once
// The real file store installed for as long as the object lives, as a front end installs it;
// what was installed before is put back.
#include "platform/platform.h"
#include "posix/posix_file_store.h"

namespace korvald::testutil {

class RealDisk {
  public:
    RealDisk() : files_(platform().files) { platform().files = &posixFileStore(); }
    RealDisk(const RealDisk&) = delete;
    RealDisk& operator=(const RealDisk&) = delete;
    ~RealDisk() { platform().files = files_; }

  private:
    FileStore* files_;
};

} // namespace korvald::testutil
