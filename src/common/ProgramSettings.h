#pragma once
// The settings supplied with the program: "BvdInstFB_50_settings.ini" next to the executable
// (BVDINST_SETTINGS names another file, for tests and the demo), section [Settings].
#include <optional>
#include <string>

namespace bvd {

constexpr const char* kProgramSettingsFileName = "BvdInstFB_50_settings.ini";

// Value of key in the [Settings] section of an INI text, trimmed (section and key without regard
// to A-Z case, a byte-order mark and ';' / '#' comments allowed); empty when absent.
std::string ProgramSettingFromIni(const std::string& iniText, const std::string& key);

// The settings file's path: BVDINST_SETTINGS when set, else next to the executable.
std::string ProgramSettingsPath();

// Value of key in the settings file; empty when the file or the key is missing or unreadable.
std::string ProgramSetting(const std::string& key);

// [Settings] ConvertThroughServiceManager: "1" makes the conversion script back up and restore
// through the servers' service managers; anything else or nothing keeps the usual script.
bool ConvertThroughServiceManagerFromIni(const std::string& iniText);
bool ConvertThroughServiceManager();

// [Settings] ConversionParallelWorkers (the job file takes the same key): how many parallel workers
// the restore through the new server's service manager asks for (Firebird 5.0 and later; the
// server caps it by its MaxParallelWorkers). 1 turns it off; empty or absent: the default (the
// machine's logical processors). ParseParallelWorkers: the number 1 to 1024 written as digits, no
// value otherwise.
std::optional<int> ParseParallelWorkers(const std::string& text);
std::optional<int> ConversionParallelWorkers();
constexpr const char* kParallelWorkersKey = "ConversionParallelWorkers";

// [Settings] VerifyConversion: "0" skips the comparison of rows and generators after a conversion
// (it reads every table of both databases); anything else or nothing keeps it.
bool VerifyConversion();

}  // namespace bvd
