// The device named on the command line, made known before the modules load:
// the command module searches for its scanner as it is loaded, before main()
// runs, so qv70scan hands its -d choice to the platform from the executable's
// pre-initialisation, which runs before any library's.
#pragma once

#include <string>

// The device choice (the values of QV70_DEVICE) of this command line: "" when it names no
// device (the driver's own search), "none" for -d virtual (no system device
// is opened), else the device path, made absolute where it exists. Reads
// "-d DEV", "-dDEV", "--device DEV" and "--device=DEV", up to "--".
std::string DeviceChoiceFromArgs(int argc, const char* const* argv);

// The same for the value of -d alone.
std::string DeviceChoiceValue(const std::string& device);

// Hands the command line's choice to the platform when it names a device.
void ApplyDeviceChoice(int argc, const char* const* argv);

// Lines naming the candidate device nodes that exist but that this user may
// not open for reading and writing ("/dev/sg0: Permission denied"); empty
// when there is none.
std::string DescribeUnopenableCandidates();
