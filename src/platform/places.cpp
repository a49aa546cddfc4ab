#include "platform/places.h"

#include "platform/platform.h"

namespace korvald {

namespace {

struct NoPlaces : Places {
    bool workingFolder(std::string&, std::string& reason) override {
        reason = "no places installed";
        return false;
    }
    bool enterFolder(const std::string&) override { return false; }
    std::string configFolder() override { return ""; }
    std::string stateFolder() override { return ""; }
    std::vector<std::string> dataFolders() override { return {}; }
};

} // namespace

Places& places() {
    static NoPlaces none;
    Places* installed = platform().places;
    return installed != nullptr ? *installed : none;
}

std::string findDataFile(const std::string& name) {
    for (const std::string& folder : places().dataFolders()) {
        const std::string path = folder.empty() ? name : folder + "/" + name;
        // Opened, not read: that it can be is all the caller asks.
        if (fileStore().openToRead(path, Links::Follow).outcome == FileRead::Read) {
            return path;
        }
    }
    return "";
}

} // namespace korvald
