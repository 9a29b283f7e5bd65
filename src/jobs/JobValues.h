#pragma once
// The values a job runs on, made once from what a front end gathered (the window's settings
// pages, a job file of the command line) by the validation in JobValidation.h. From here on
// nothing trims, re-splits or re-parses them: a port is a number, and its text is made where a
// file or a log line needs it.
#include <map>
#include <string>
#include <vector>

#include "common/ServerTask.h"
#include "conversion/ConversionValues.h"  // ConversionJobValues, DatabasePath

namespace bvd {

// The architectures the server page offers, in the list's order and spelling.
const std::vector<std::string>& ServerArchitectures();

struct ServerJobValues {
    ServerTask task = ServerTask::None;
    std::string folder;          // trimmed, ends with the host's separator
    int port = 0;                // 1-65535; 0 when the task has none (Desinstalar)
    std::string instanceName;    // trimmed
    std::string architecture;    // one of ServerArchitectures(); empty when the task has none
    bool copyClientLibrary = false;  // "Adicionar fbclient ao sistema" (the installation's first service)
    std::vector<std::string> fbConf;  // the calculator's proposal for firebird.conf (empty: none)
    std::vector<std::string> dbConf;  // and for databases.conf
    // SHA-256 the downloaded archives must have (a job file's [Arquivos]): name -> hex.
    std::map<std::string, std::string> archivePins;
};

}  // namespace bvd
