#include "conversion/ConversionScript.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "common/Files.h"
#include "common/Text.h"

namespace bvd {

namespace {

std::string driveOf(const HostConventions& host, const std::string& folder) {
    if (!host.windows) return {};
    const std::string& f = folder;
    if (f.size() >= 2 && f[1] == ':' &&
        ((f[0] >= 'A' && f[0] <= 'Z') || (f[0] >= 'a' && f[0] <= 'z')))
        return f.substr(0, 2);
    return {};
}

bool validPort(int port) { return port >= 1 && port <= 65535; }

// The first character cmd.exe would act on inside a batch line, or 0.
char cmdSpecial(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 32 || c == 127) return '?';
        switch (c) {
            case '%': case '"': case '&': case '|': case '<': case '>': case '^': case '*': case '?':
                return static_cast<char>(c);
            default: break;
        }
    }
    return 0;
}

bool hasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 || c == 127) return true;
    return false;
}

// Whether two folder texts name the same folder.
bool sameFolder(const HostConventions& host, const std::string& a, const std::string& b) {
    auto norm = [&](std::string s) {
        if (host.windows) {
            s = replaceAll(s, "/", "\\");
            s = lowerAZ(s);
        }
        return host.withTrailingSeparator(s);
    };
    if (norm(a) == norm(b)) return true;
    std::error_code ec;
    bool eq = std::filesystem::equivalent(toPath(a), toPath(b), ec);
    return !ec && eq;
}

std::string fileNameOf(const ScriptVariables& v) {
    return v.ext_arq.empty() ? v.nome_arq : v.nome_arq + "." + v.ext_arq;
}

}  // namespace

ScriptVariables DeriveScriptVariables(const HostConventions& host, const ConversionJobValues& values,
                                      const FolderExistsFn& folderExists) {
    ScriptVariables v;
    const DatabasePath& db = values.database;
    // The script's name and extension carry no dots and no blanks at their ends; a file whose
    // name has them then differs from what the script would name, and CheckScriptInputs refuses it.
    v.nome_arq = trim(removeChar(db.name, '.'));
    v.ext_arq = trim(db.extension);
    // A path without a folder ("KOLT2023.FDB", "C:KOLT2023.FDB") gets one here that differs from
    // the path chosen: the check refuses it rather than let the script look elsewhere.
    v.d_banco = db.folder.empty() ? std::string(1, host.separator) : host.withTrailingSeparator(db.folder);

    std::string fb25 = values.oldFolder;
    if (!fb25.empty() && folderExists && folderExists(fb25 + "bin"))
        fb25 += std::string("bin") + host.separator;
    v.d_firebird_25 = fb25;
    v.p_fb_25 = std::to_string(values.oldPort);
    v.d_firebird_50 = values.newFolder;
    v.p_fb_50 = std::to_string(values.newPort);
    v.driveFB25 = driveOf(host, values.oldFolder);
    v.driveFB50 = driveOf(host, values.newFolder);
    return v;
}

void CheckScriptInputs(const HostConventions& host, const ConversionJobValues& values, const ScriptVariables& v,
                       const std::string& workFolder) {
    // The validation made them 1-65535; values made elsewhere may still hold the 0 of "none".
    if (!validPort(values.oldPort)) throw std::runtime_error("A porta do Firebird 2.5 / 3.0 deve estar entre 1 e 65535!");
    if (!validPort(values.newPort)) throw std::runtime_error("A porta do Firebird 5.0 deve estar entre 1 e 65535!");
    const std::string& chosen = values.database.path;
    if (v.nome_arq.empty())
        throw std::runtime_error("Nome do arquivo do banco de dados inválido: \"" + chosen + "\"");
    if (trim(workFolder).empty())
        throw std::runtime_error("Não foi possível definir a pasta de trabalho da conversão na pasta temporária.");

    // cmd.exe reads "dir > <work folder>ok.txt" unquoted and in the console's code page, not in
    // the one the file is written in: with a blank or an accented letter the listing would go
    // elsewhere and a conversion that succeeded would be reported as failed. Such a folder
    // reaches here only when it has no short (8.3) name.
    if (host.windows && std::any_of(workFolder.begin(), workFolder.end(),
                                    [](char c) { return c == ' ' || static_cast<unsigned char>(c) >= 0x80; }))
        throw std::runtime_error("A pasta de trabalho da conversão \"" + workFolder +
                                 "\" contém espaços ou acentos e não pode ser usada pelo script de conversão. Defina "
                                 "a variável TEMP com uma pasta sem espaços e sem acentos e tente novamente.");

    const std::pair<const char*, std::string> texts[] = {
        {"no local / caminho físico do banco de dados", chosen},
        {"no local / caminho da instalação do Firebird 2.5 / 3.0", v.d_firebird_25},
        {"no local / caminho da instalação do Firebird 5.0", v.d_firebird_50},
        {"na pasta de trabalho da conversão", workFolder},
    };
    for (const auto& [what, value] : texts) {
        if (host.windows) {
            // The batch file is read by cmd.exe: these characters would be acted on instead of
            // being part of a path, and characters outside Windows-1252 would become wildcards.
            char c = cmdSpecial(value);
            if (c == 0 && cp1252ToUtf8(utf8ToCp1252(value)) != value) c = '?';
            if (c != 0)
                throw std::runtime_error(std::string("Caractere não permitido ") + what + ": \"" + value +
                                         "\". Os caracteres % \" & | < > ^ * ? e caracteres de controle ou fora do "
                                         "alfabeto latino não podem ser usados no script de conversão. Verifique!");
        } else if (hasControl(value)) {
            throw std::runtime_error(std::string("Caractere de controle não permitido ") + what + ". Verifique!");
        }
    }

    // The script must work on the very file chosen: a name whose stem holds dots would otherwise
    // name another file in the same folder.
    const std::string derived = v.d_banco + fileNameOf(v);
    auto normalise = [&](std::string s) { return host.windows ? lowerAZ(replaceAll(s, "/", "\\")) : s; };
    if (normalise(chosen) != normalise(derived))
        throw std::runtime_error("O nome do arquivo do banco de dados não é suportado pela conversão: \"" + chosen +
                                 "\". Renomeie o arquivo para um nome sem pontos além da extensão. Verifique!");

    // The script deletes leftovers named like the database in both installation folders and
    // replaces files there: a database kept in one of them would be deleted before it is copied.
    if (sameFolder(host, v.d_banco, v.d_firebird_25) || sameFolder(host, v.d_banco, v.d_firebird_50))
        throw std::runtime_error(
            "O banco de dados não pode estar na pasta de instalação do Firebird 2.5 / 3.0 nem na do Firebird 5.0, "
            "pois a conversão usa essas pastas para seus arquivos de trabalho. Copie o banco de dados para outra "
            "pasta e tente novamente.");
}

std::string shellQuote(const std::string& value) {
    // Built step by step: "'" + std::string&& trips a false -Wrestrict in GCC 12 (MinGW).
    std::string quoted = "'";
    quoted += replaceAll(value, "'", "'\\''");
    quoted += "'";
    return quoted;
}

namespace {

// A line of the frame drawn around the script's messages.
std::string frame(const std::string& glyph) {
    std::string line;
    for (int i = 0; i < 59; ++i) line += glyph;
    return line;
}

// gbak's option asking the new server for parallel workers on a restore through its service
// manager (Firebird 5.0 and later); nothing for one.
std::string parallelOption(int restoreWorkers) {
    return restoreWorkers > 1 ? "-par " + std::to_string(restoreWorkers) + " " : std::string();
}

std::vector<std::string> windowsLines(const ScriptVariables& v, const std::string& pageOption,
                                      const std::string& workFolder, bool throughServiceManager, int restoreWorkers) {
    const std::string top = "echo " + frame("Ü") + " ", bottom = "echo " + frame("ß") + " ";
    // Through the service managers the servers read and write the files themselves: the paths are
    // theirs, without the LOCALHOST/port: of the remote protocol.
    std::string backup =
        throughServiceManager
            ? "gbak -backup -v -ignore -garbage -limbo -se LOCALHOST/%p_fb_25%:service_mgr "
              "\"%d_firebird_25%%nome_arq%.%ext_arq%\" \"%d_firebird_50%%nome_arq%.FBK\" "
            : "gbak -backup -v -ignore -garbage -limbo \"LOCALHOST/%p_fb_25%:%d_firebird_25%%nome_arq%.%ext_arq%\" "
              "\"%d_firebird_50%%nome_arq%.FBK\" ";
    std::string restore =
        throughServiceManager
            ? "gbak -create -v -REP " + parallelOption(restoreWorkers) +
                  "-se LOCALHOST/%p_fb_50%:service_mgr \"%d_firebird_50%%nome_arq%.FBK\" "
                  "\"%d_firebird_50%%nome_arq%NOVO.FDB\" "
            : "gbak -create -v -REP \"%d_firebird_50%%nome_arq%.FBK\" "
              "\"LOCALHOST/%p_fb_50%:%d_firebird_50%%nome_arq%NOVO.FDB\" ";
    if (!pageOption.empty()) restore += pageOption + " ";
    const std::string validate = "gfix -v -full \"LOCALHOST/%p_fb_25%:%d_firebird_25%%nome_arq%.%ext_arq%\" ";
    const std::string mend = "gfix -mend -full -ignore \"LOCALHOST/%p_fb_25%:%d_firebird_25%%nome_arq%.%ext_arq%\" ";
    const std::string work = trim(workFolder);

    return {
        "@echo off ",
        "echo. ",
        "echo Firebird 2.5 / 3.0 para Firebird 5.0 ",
        "echo Versao 1.0 - 2024 - Brenvold - Todos os direitos reservados ",
        "echo. ",
        " ",
        "rem ** Define diretorios de trabalho e variáveis de ambiente ** ",
        " ",
        "set nome_arq=" + v.nome_arq,
        "set ext_arq=" + v.ext_arq,
        "set d_banco=" + v.d_banco,
        "set d_firebird_25=" + v.d_firebird_25,
        "set p_fb_25=" + v.p_fb_25,
        "set d_firebird_50=" + v.d_firebird_50,
        "set p_fb_50=" + v.p_fb_50,
        " ",
        v.driveFB25 + " ",
        " ",
        "if exist %d_firebird_25%%nome_arq%NOVO.FDB del %d_firebird_25%%nome_arq%NOVO.FDB ",
        "if exist %d_firebird_25%%nome_arq%.%ext_arq% del %d_firebird_25%%nome_arq%.%ext_arq% ",
        "if exist %d_firebird_25%%nome_arq%.FBK del %d_firebird_25%%nome_arq%.FBK ",
        " ",
        "if exist %d_firebird_50%%nome_arq%NOVO.FDB del %d_firebird_50%%nome_arq%NOVO.FDB ",
        "if exist %d_firebird_50%%nome_arq%.%ext_arq% del %d_firebird_50%%nome_arq%.%ext_arq% ",
        "if exist %d_firebird_50%%nome_arq%.FBK del %d_firebird_50%%nome_arq%.FBK ",
        " ",
        "echo Aguarde... Copiando Banco de Dados para Firebird 2.5 / 3.0 ! ",
        "echo. ",
        "copy \"%d_banco%%nome_arq%.%ext_arq%\" \"%d_firebird_25%%nome_arq%.%ext_arq%\" ",
        "if errorlevel 1 echo Erro ao copiar: %d_banco%%nome_arq%.%ext_arq% ",
        "if errorlevel 1 goto :ERRO ",
        " ",
        "echo Verificando integridade do banco de dados... ",
        "echo. ",
        v.driveFB25 + " ",
        "cd \"%d_firebird_25%\" ",
        validate,
        mend,
        validate,
        mend,
        validate,
        " ",
        "echo Aguarde... Realizando uma copia de segurança ... ",
        "echo. ",
        backup,
        "if errorlevel 1 goto :ERRO ",
        " ",
        "echo Aguarde... Recuperando o Banco de Dados! ",
        "echo. ",
        v.driveFB50 + " ",
        "cd \"%d_firebird_50%\" ",
        restore,
        "if errorlevel 1 goto :ERRO ",
        " ",
        " ",
        "echo Renomeando %nome_arq%.%ext_arq% para %nome_arq%ANTERIOR.%ext_arq% da pasta do Banco de Dados! ",
        "echo. ",
        "if exist \"%d_banco%%nome_arq%ANTERIOR.%ext_arq%\" del \"%d_banco%%nome_arq%ANTERIOR.%ext_arq%\" ",
        "if exist \"%d_firebird_50%%nome_arq%NOVO.FDB\" ren \"%d_banco%%nome_arq%.%ext_arq%\" "
        "\"%nome_arq%ANTERIOR.%ext_arq%\" ",
        "if errorlevel 1 goto :ERRO ",
        " ",
        " ",
        "echo Copiando arquivo %nome_arq%.%ext_arq% da pasta do FIREBIRD 5.0 para pasta do Banco de Dados ! ",
        "echo. ",
        // Only whole under the database's name: a copy under a name of its own, renamed once it
        // is complete; a failed copy is deleted and leaves error level 1 for the check below.
        // (No && / ||: Wine's cmd.exe, which runs this file in the tests, evaluates them wrongly.)
        "copy \"%d_firebird_50%%nome_arq%NOVO.FDB\" \"%d_banco%%nome_arq%NOVO.tmp\" & if errorlevel 1 "
        "(del \"%d_banco%%nome_arq%NOVO.tmp\" & cmd /c exit 1) else "
        "ren \"%d_banco%%nome_arq%NOVO.tmp\" \"%nome_arq%.%ext_arq%\" ",
        "if exist \"%d_firebird_50%%nome_arq%.%ext_arq%\" del \"%d_firebird_50%%nome_arq%.%ext_arq%\" ",
        "if errorlevel 1 goto :ERRO ",
        " ",
        "dir > " + work + "ok.txt",
        "echo. ",
        top,
        "echo          !!!  Arquivo recuperado com sucesso  !!! ",
        "echo     Uma Copia do arquivo anterior foi salva na pasta do Banco de Dados ",
        "echo        do seu servidor com o nome %nome_arq%ANTERIOR.%ext_arq% ",
        "echo              Processo finalizado com sucesso!!! ",
        "echo                        Brenvold ",
        bottom,
        "timeout 60 ",
        "goto :FIM ",
        " ",
        ":ERRO ",
        "dir > " + work + "erro.txt",
        top,
        "echo                   !!!  A T E N C A O  !!! ",
        "echo         Houve erro na recuperacao do banco de dados. ",
        "echo        Entre em contato com o suporte tecnico da Brenvold. ",
        "echo        O Aplicativo pode nao funcionar corretamente. ",
        bottom,
        "@pause ",
        "goto :FIM ",
        " ",
        ":FIM ",
        "exit ",
        " ",
    };
}

// The same steps for sh. Every value is single-quoted and every use is "$var", so no path can
// change what a line does; values are printed with printf (dash's echo reads backslashes). The
// tools are called by their full paths; exit codes decide as in the batch file. There is no
// console of its own to keep open, so nothing waits for a key, and everything printed goes into
// the work folder, whose last lines reach the log. The converted file reaches the application's
// name only whole: it is copied next to it under a name of its own, takes the original's owner,
// group and mode where allowed, and is renamed; a failed copy leaves the database folder as it was.
std::vector<std::string> posixLines(const ScriptVariables& v, const std::string& pageOption,
                                    const std::string& workFolder, bool throughServiceManager, int restoreWorkers) {
    const bool noExt = v.ext_arq.empty();
    const std::string top = frame("▄"), bottom = frame("▀");
    const std::string target = "\"LOCALHOST/${p_fb_25}:${d_firebird_25}${arq}\"";
    std::string backup = "\"${d_firebird_25}gbak\" -backup -v -ignore -garbage -limbo ";
    backup += throughServiceManager ? "-se \"LOCALHOST/${p_fb_25}:service_mgr\" \"${d_firebird_25}${arq}\"" : target;
    backup += " \"${d_firebird_50}${nome_arq}.FBK\" || erro";
    std::string restore =
        throughServiceManager
            ? "\"${d_firebird_50}gbak\" -create -v -REP " + parallelOption(restoreWorkers) +
                  "-se \"LOCALHOST/${p_fb_50}:service_mgr\" "
                  "\"${d_firebird_50}${nome_arq}.FBK\" \"${d_firebird_50}${nome_arq}NOVO.FDB\""
            : "\"${d_firebird_50}gbak\" -create -v -REP \"${d_firebird_50}${nome_arq}.FBK\" "
              "\"LOCALHOST/${p_fb_50}:${d_firebird_50}${nome_arq}NOVO.FDB\"";
    if (!pageOption.empty()) restore += " " + pageOption;
    restore += " || erro";

    return {
        "#!/bin/sh",
        "echo",
        "echo 'Firebird 2.5 / 3.0 para Firebird 5.0'",
        "echo 'Versao 1.0 - 2024 - Brenvold - Todos os direitos reservados'",
        "echo",
        "",
        "# ** Define diretorios de trabalho e variáveis de ambiente **",
        "",
        "nome_arq=" + shellQuote(v.nome_arq),
        "ext_arq=" + shellQuote(v.ext_arq),
        "d_banco=" + shellQuote(v.d_banco),
        "d_firebird_25=" + shellQuote(v.d_firebird_25),
        "p_fb_25=" + shellQuote(v.p_fb_25),
        "d_firebird_50=" + shellQuote(v.d_firebird_50),
        "p_fb_50=" + shellQuote(v.p_fb_50),
        "d_trabalho=" + shellQuote(trim(workFolder)),
        noExt ? "arq=\"${nome_arq}\"" : "arq=\"${nome_arq}.${ext_arq}\"",
        noExt ? "arq_anterior=\"${nome_arq}ANTERIOR\"" : "arq_anterior=\"${nome_arq}ANTERIOR.${ext_arq}\"",
        "",
        std::string("exec > \"${d_trabalho}") + kScriptOutputName + "\" 2>&1",
        "",
        "erro() {",
        "  ls -la > \"${d_trabalho}erro.txt\" 2>&1",
        "  echo '" + top + "'",
        "  echo '                  !!!  A T E N C A O  !!!'",
        "  echo '        Houve erro na recuperacao do banco de dados.'",
        "  echo '       Entre em contato com o suporte tecnico da Brenvold.'",
        "  echo '       O Aplicativo pode nao funcionar corretamente.'",
        "  echo '" + bottom + "'",
        "  exit 1",
        "}",
        "",
        "rm -f -- \"${d_firebird_25}${nome_arq}NOVO.FDB\" \"${d_firebird_25}${arq}\" \"${d_firebird_25}${nome_arq}.FBK\"",
        "rm -f -- \"${d_firebird_50}${nome_arq}NOVO.FDB\" \"${d_firebird_50}${arq}\" \"${d_firebird_50}${nome_arq}.FBK\"",
        "",
        "echo 'Aguarde... Copiando Banco de Dados para Firebird 2.5 / 3.0 !'",
        "echo",
        "if ! cp -- \"${d_banco}${arq}\" \"${d_firebird_25}${arq}\"; then",
        "  printf '%s\\n' \"Erro ao copiar: ${d_banco}${arq}\"",
        "  erro",
        "fi",
        "",
        "echo 'Verificando integridade do banco de dados...'",
        "echo",
        "cd \"${d_firebird_25}\" || erro",
        "\"${d_firebird_25}gfix\" -v -full " + target,
        "\"${d_firebird_25}gfix\" -mend -full -ignore " + target,
        "\"${d_firebird_25}gfix\" -v -full " + target,
        "\"${d_firebird_25}gfix\" -mend -full -ignore " + target,
        "\"${d_firebird_25}gfix\" -v -full " + target,
        "",
        "echo 'Aguarde... Realizando uma copia de segurança ...'",
        "echo",
        backup,
        "",
        "echo 'Aguarde... Recuperando o Banco de Dados!'",
        "echo",
        "cd \"${d_firebird_50}\" || erro",
        restore,
        "",
        "[ -f \"${d_firebird_50}${nome_arq}NOVO.FDB\" ] || erro",
        "",
        "printf '%s\\n' \"Copiando arquivo ${arq} da pasta do FIREBIRD 5.0 para pasta do Banco de Dados !\"",
        "echo",
        "novo_tmp=$(mktemp -- \"${d_banco}${nome_arq}NOVO.XXXXXX\") || erro",
        "falha_troca() {",
        "  rm -f -- \"$novo_tmp\"",
        "  erro",
        "}",
        "cp -- \"${d_firebird_50}${nome_arq}NOVO.FDB\" \"$novo_tmp\" || falha_troca",
        "chown --reference=\"${d_banco}${arq}\" -- \"$novo_tmp\" 2>/dev/null ||",
        "  chgrp --reference=\"${d_banco}${arq}\" -- \"$novo_tmp\" 2>/dev/null",
        "chmod --reference=\"${d_banco}${arq}\" -- \"$novo_tmp\" 2>/dev/null",
        "",
        "printf '%s\\n' \"Renomeando ${arq} para ${arq_anterior} da pasta do Banco de Dados!\"",
        "echo",
        "# A signal never leaves the database's name empty: the exchange ends first.",
        "trap '' INT TERM HUP",
        "rm -f -- \"${d_banco}${arq_anterior}\" || falha_troca",
        "mv -- \"${d_banco}${arq}\" \"${d_banco}${arq_anterior}\" || falha_troca",
        "mv -- \"$novo_tmp\" \"${d_banco}${arq}\" || falha_troca",
        "rm -f -- \"${d_firebird_50}${arq}\"",
        "",
        "ls -la > \"${d_trabalho}ok.txt\" 2>&1",
        "echo",
        "echo '" + top + "'",
        "echo '         !!!  Arquivo recuperado com sucesso  !!!'",
        "echo '    Uma Copia do arquivo anterior foi salva na pasta do Banco de Dados'",
        "printf '%s\\n' \"       do seu servidor com o nome ${arq_anterior}\"",
        "echo '             Processo finalizado com sucesso!!!'",
        "echo '                       Brenvold'",
        "echo '" + bottom + "'",
        "exit 0",
    };
}

}  // namespace

std::vector<std::string> BuildConversionScript(const HostConventions& host, const ScriptVariables& vars,
                                               const std::string& pageOption, const std::string& workFolder,
                                               bool throughServiceManager, int restoreWorkers) {
    if (!throughServiceManager) restoreWorkers = 1;  // the usual script stays as it is
    return host.windows ? windowsLines(vars, pageOption, workFolder, throughServiceManager, restoreWorkers)
                        : posixLines(vars, pageOption, workFolder, throughServiceManager, restoreWorkers);
}

std::string EncodeScript(const HostConventions& host, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + host.newline();
    return host.windows ? utf8ToCp1252(text) : text;
}

std::vector<std::string> ScriptOutputTail(const std::string& output, size_t maxLines) {
    std::vector<std::string> lines = splitLines(output);
    // The failure frame says only that it failed; what went wrong is above it.
    const std::string failureFrame = frame("▄");
    for (size_t i = lines.size(); i-- > 0;)
        if (trim(lines[i]) == failureFrame) {
            lines.resize(i);
            break;
        }
    std::vector<std::string> tail;
    for (size_t i = lines.size(); i-- > 0 && tail.size() < maxLines;) {
        std::string line = isValidUtf8(lines[i]) ? lines[i] : cp1252ToUtf8(lines[i]);
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32) line.pop_back();
        if (trim(line).empty()) continue;
        if (line.size() > 300) {
            size_t cut = 300;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
            line = line.substr(0, cut) + "...";
        }
        tail.insert(tail.begin(), line);
    }
    return tail;
}

}  // namespace bvd
