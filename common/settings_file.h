// The name of the settings file every layer reads.
#pragma once

constexpr const char kSettingsFileName[] = "qv70_32.ini";
