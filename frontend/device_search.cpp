// The texts that say where the driver looked for a scanner and what a user
// can try when it found none.
#include "device_search.h"

#include <cstdlib>

namespace {

// The folder the settings file is read from.
std::string SettingsFolder(const FrontendOptions& o) {
    // The folder from the options wins over QV70_CONFIG_DIR, and that over /etc/qv70. A variable
    // set to nothing counts as not set.
    if (!o.settingsDir.empty()) return o.settingsDir;
    const char* dir = std::getenv("QV70_CONFIG_DIR");
    return dir && *dir ? dir : "/etc/qv70";
}

} // namespace

// The cases go from the narrowest choice to the widest, and the first that applies is the answer.
// "virtual" must be tested before the general -d case, which would otherwise report it as a device
// path.
std::string SearchedPlaces(const FrontendOptions& o) {
    if (o.device == "virtual") return "the virtual scanner alone (-d virtual)";
    if (!o.device.empty()) return "only " + o.device + ", given with -d";
    const char* chosen = std::getenv("QV70_DEVICE");
    if (chosen && *chosen) return std::string("only what QV70_DEVICE names (") + chosen + ")";
    return "the SCSI generic devices of type scanner (/sys/class/scsi_generic) and the "
           "settings Scanner0 to Scanner7 of section Devices in " +
           SettingsFolder(o) + "/qv70_32.ini";
}

std::string NoScannerHint(const FrontendOptions& o, bool listing) {
    if (o.device == "virtual")
        return "--virtual-fault no-inquiry makes the virtual scanner answer no INQUIRY";
    // The suggested command repeats the user's -d, so that the listing asks about the same device.
    std::string list = o.device.empty() ? "qv70scan -L" : "qv70scan -d " + o.device + " -L";
    std::string hint = listing ? std::string() : "try " + list + " to see what answers; ";
    hint += "the scanner must be switched on and connected, "
            "and you need read and write access to its device: join the group "
            "scanner, which the udev rule 60-qv70.rules gives that access (log in "
            "again after joining)";
    // Naming a device is suggested only to a user who has not already done so with -d.
    if (o.device.empty()) hint += "; -d /dev/sgN opens one device";
    return hint + "; -d virtual scans with the virtual scanner";
}
