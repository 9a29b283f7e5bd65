/*
 * Reads and writes the job file, an INI-like text that describes one task for the program. Parsing
 * goes in two steps: the first walks the lines, checks sections and keys and collects the [Tarefa]
 * entries; the second finds the task and then stores the values that apply to it. This lets
 * "Tarefa" stand after the keys that depend on it. Writing follows the same rules for which keys
 * and sections belong to a task, so both directions must change together. Errors travel as message
 * text, and an empty string from the parser means success.
 */
#include "unattended/JobFile.h"

#include <map>
#include <set>
#include <stdexcept>

#include "common/Files.h"
#include "common/ProgramSettings.h"
#include "common/Text.h"
#include "firebird/ServerCredentials.h"
#include "installation/ArchiveCheck.h"

namespace bvd {

namespace {

// Section names are compared in lower case. This one is lowered at the comparison; the three below
// are compared as they stand and must stay lower case here.
const char* const kTaskSection = "Tarefa";
const char* const kFbConfSection = "firebird.conf";
const char* const kDbConfSection = "databases.conf";
const char* const kArchivesSection = "arquivos";

// The bytes as UTF-8 text without a byte-order mark.
std::string decoded(const std::string& bytes) {
    // A mark left in place would precede the "[" of the first header, and that line would no
    // longer be seen as one.
    if (startsWith(bytes, "\xEF\xBB\xBF")) return bytes.substr(3);
    // PowerShell's redirection writes UTF-16 with its mark.
    if (startsWith(bytes, "\xFF\xFE")) return utf16ToUtf8(bytes.substr(2), false);
    if (startsWith(bytes, "\xFE\xFF")) return utf16ToUtf8(bytes.substr(2), true);
    // Without a mark, valid UTF-8 is taken as it is and anything else as Windows-1252. "Conversão"
    // saved in 1252 has the byte E3 followed by "o", which is no valid UTF-8 sequence, so it is
    // converted.
    return isValidUtf8(bytes) ? bytes : cp1252ToUtf8(bytes);
}

// A key that holds a secret, whatever its section: the credentials file's own keys too.
bool passwordKey(const std::string& key) {
    const std::string k = lowerAZ(trim(key));
    // The words match anywhere in the key, so "SenhaSYSDBA" is caught, and so is a harmless key
    // that merely contains "pass". Keep this in mind when naming a new key: passwordKey runs
    // before the lookup in keys().
    for (const char* word : {"senha", "password", "passwd", "pwd", "pass", "secret", "segredo"})
        if (k.find(word) != std::string::npos) return true;
    // User names are compared with the whole key, not searched for inside it.
    for (const std::string& user : ServerCredentials::UserNames())
        if (sameChoice(k, user)) return true;
    return false;
}

// A new key also needs a spelling in keys(), a case in keyApplies, a case in the second step of
// ParseJobFile and a line in JobFileText.
enum class Key { Tarefa, CamFB50, PortaFB50, InstanciaFB50, ArqFB50, CopiarFBClient, CamFB25, PortaFB25, CamBD,
                 ProprietarioBD, ConversionParallelWorkers };

// Spellings are stored in lower case because the lookup lowers the name first. Two spellings may
// lead to one Key; the duplicate check works on the Key, so InstanciaFB50 together with
// NomeInstFB50 is refused as a repetition.
const std::map<std::string, Key>& keys() {
    // The names of the remembered-settings file; "NomeInstFB50" is taken for the instance too.
    static const std::map<std::string, Key> m = {
        {"tarefa", Key::Tarefa},       {"camfb50", Key::CamFB50},         {"portafb50", Key::PortaFB50},
        {"instanciafb50", Key::InstanciaFB50}, {"nomeinstfb50", Key::InstanciaFB50}, {"arqfb50", Key::ArqFB50},
        {"copiarfbclient", Key::CopiarFBClient}, {"camfb25", Key::CamFB25}, {"portafb25", Key::PortaFB25},
        {"cambd", Key::CamBD},         {"proprietariobd", Key::ProprietarioBD},
        {lowerAZ(kParallelWorkersKey), Key::ConversionParallelWorkers}};
    return m;
}

// The tasks that take ArqFB50, CopiarFBClient and the three optional sections. Uninstall is left
// out although ServerTaskOf maps it to a server task as well.
bool serverTask(JobTask t) {
    return t == JobTask::InstallWin32 || t == JobTask::InstallWin64 || t == JobTask::Reconfigure;
}

// Whether the window shows that field for the task.
bool keyApplies(Key key, JobTask task) {
    switch (key) {
    case Key::Tarefa: return true;
    case Key::CamFB50: return true;
    case Key::InstanciaFB50: return task != JobTask::Conversion;
    case Key::PortaFB50: return task != JobTask::Uninstall;
    case Key::ArqFB50:
    case Key::CopiarFBClient: return serverTask(task);
    case Key::CamFB25:
    case Key::PortaFB25:
    case Key::CamBD:
    case Key::ProprietarioBD:
    case Key::ConversionParallelWorkers: return task == JobTask::Conversion;
    }
    return false;
}

// One line of [Tarefa] held back until the task is known. The name as typed and the line number
// are kept for the messages of the second step.
struct Entry {
    Key key;
    std::string name, value;
    int line;
};

std::string lineText(int line) { return "linha " + std::to_string(line) + ": "; }

}  // namespace

// Conversion has no counterpart among the server tasks and gives ServerTask::None, just as
// JobTask::None does; callers must tell the two apart beforehand.
ServerTask ServerTaskOf(JobTask task) {
    switch (task) {
    case JobTask::InstallWin32: return ServerTask::InstallWin32;
    case JobTask::InstallWin64: return ServerTask::InstallWin64;
    case JobTask::Reconfigure: return ServerTask::Reconfigure;
    case JobTask::Uninstall: return ServerTask::Uninstall;
    case JobTask::Conversion:
    case JobTask::None: break;
    }
    return ServerTask::None;
}

// The same text is written by JobFileText and matched by ParseJobTask, which is what lets a
// written task name be read back.
const char* JobTaskText(JobTask task) {
    return task == JobTask::Conversion ? "Conversão" : ServerTaskText(ServerTaskOf(task));
}

// Compares with the display text of the five tasks, then with two more spellings of the
// conversion. Text that matches nothing gives JobTask::None, which ParseJobFile reports as an
// unknown task.
JobTask ParseJobTask(const std::string& text) {
    for (JobTask t : {JobTask::InstallWin32, JobTask::InstallWin64, JobTask::Reconfigure, JobTask::Uninstall,
                      JobTask::Conversion})
        if (sameChoice(text, JobTaskText(t))) return t;
    if (sameChoice(text, "Conversao") || sameChoice(text, "CONVERSÃO")) return JobTask::Conversion;
    return JobTask::None;
}

// Returns at the first error, without the file's name or a final period; ReadJobFile adds both.
// Because proposal lines and hashes are stored while scanning, out can be partly filled after an
// error and is complete only when the result is empty.
std::string ParseJobFile(const std::string& bytes, JobFile& out) {
    out = JobFile{};
    const std::vector<std::string> lines = splitLines(decoded(bytes));
    std::string section;  // lower case; empty before the first header
    std::set<std::string> seenSections;
    std::vector<Entry> entries;
    std::set<Key> seenKeys;
    // Zero means that no such line was seen, which works because line numbers start at 1. The same
    // holds for archivesLine.
    int taskLine = 0;
    bool fbSection = false, dbSection = false;
    int archivesLine = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        std::string raw = lines[i];
        while (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // The trimmed copy serves the tests; raw keeps the indentation for the proposal sections,
        // which store their lines as written.
        const std::string t = trim(raw);
        // Headers are looked for before the current section is considered, so a line starting with
        // "[" ends a proposal section too. JobFileText leaves out such lines for this reason.
        if (!t.empty() && t.front() == '[') {
            const size_t close = t.find(']');
            // Only blanks may follow the bracket: "[Tarefa] x" is refused, while "[ Tarefa ]"
            // passes because the name inside is trimmed.
            if (close == std::string::npos || !trim(t.substr(close + 1)).empty())
                return lineText(number) + "cabeçalho de seção inválido \"" + t + "\"";
            const std::string name = lowerAZ(trim(t.substr(1, close - 1)));
            if (name != lowerAZ(kTaskSection) && name != kFbConfSection && name != kDbConfSection &&
                name != kArchivesSection)
                return lineText(number) + "seção desconhecida [" + trim(t.substr(1, close - 1)) +
                       "] (use [Tarefa], [firebird.conf], [databases.conf] ou [Arquivos])";
            if (!seenSections.insert(name).second)
                return lineText(number) + "a seção [" + trim(t.substr(1, close - 1)) + "] aparece mais de uma vez";
            section = name;
            // Remembers the header itself, so that a section with no lines is still refused for a
            // task that cannot use it.
            if (name == kFbConfSection) fbSection = true;
            if (name == kDbConfSection) dbSection = true;
            if (name == kArchivesSection) archivesLine = number;
            continue;
        }
        if (section == kFbConfSection || section == kDbConfSection) {
            // The proposal's lines as written; a secret has no place there either.
            const size_t eq = t.find('=');
            // Lines starting with "#" are comments of the proposal and are not tested. The message
            // names the key but not its value, which keeps the secret out of the text.
            if (eq != std::string::npos && !t.empty() && t[0] != '#' && passwordKey(t.substr(0, eq)))
                return lineText(number) + "a chave \"" + trim(t.substr(0, eq)) +
                       "\" é uma senha; senhas não vão no arquivo de tarefa (as contas vêm do arquivo de credenciais)";
            (section == kFbConfSection ? out.fbConf : out.dbConf).push_back(raw);
            continue;
        }
        // Only whole lines can be comments. In "PortaFB50=3050 ; x" the tail belongs to the value,
        // and the port check then refuses it.
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (section.empty()) return lineText(number) + "\"" + t + "\" fora de uma seção (comece com [Tarefa])";
        const size_t eq = t.find('=');
        if (eq == std::string::npos) return lineText(number) + "\"" + t + "\" não é uma linha chave=valor";
        if (section == kArchivesSection) {
            const std::string archive = trim(t.substr(0, eq)), sha256 = trim(t.substr(eq + 1));
            if (archive.empty() || !IsSha256Hex(sha256))
                return lineText(number) + "em [Arquivos] cada linha é <arquivo>=<SHA-256 em 64 dígitos hexadecimais>";
            // emplace leaves an existing entry untouched and reports false, which exposes the
            // repeated name. Hashes are stored in lower case, so the same digest has one form
            // however it was typed.
            if (!out.arquivos.emplace(archive, lowerAZ(sha256)).second)
                return lineText(number) + "o arquivo \"" + archive + "\" aparece mais de uma vez em [Arquivos]";
            continue;
        }
        const std::string name = trim(t.substr(0, eq));
        // Tested before the lookup, so that a password gets the explanation about the credentials
        // file instead of "unknown key".
        if (passwordKey(name))
            return lineText(number) + "a chave \"" + name +
                   "\" é uma senha; senhas não vão no arquivo de tarefa (as contas vêm do arquivo de credenciais)";
        const auto k = keys().find(lowerAZ(name));
        if (k == keys().end()) return lineText(number) + "chave desconhecida \"" + name + "\" na seção [Tarefa]";
        if (!seenKeys.insert(k->second).second)
            return lineText(number) + "a chave \"" + name + "\" aparece mais de uma vez";
        if (k->second == Key::Tarefa) taskLine = number;
        entries.push_back({k->second, name, trim(t.substr(eq + 1)), number});
    }

    // The duplicate check above leaves at most one such entry. The task must be settled here,
    // before any other value is judged.
    for (const Entry& e : entries)
        if (e.key == Key::Tarefa) {
            out.task = ParseJobTask(e.value);
            if (out.task == JobTask::None) {
                std::string names;
                // Each name adds ", ", and the last two characters are cut off before " ou ": "A,
                // B, " becomes "A, B ou Conversão".
                for (ServerTask t : ServerTasks()) names += std::string(ServerTaskText(t)) + ", ";
                return lineText(e.line) + "tarefa desconhecida \"" + e.value + "\" (use " +
                       names.substr(0, names.size() - 2) + " ou " + JobTaskText(JobTask::Conversion) + ")";
            }
        }
    // Also the answer for an empty file or one without [Tarefa], since no line of those sets
    // taskLine.
    if (taskLine == 0) return "falta a chave \"Tarefa\" na seção [Tarefa]";
    // Proposal lines at the end that are blank belong to the layout of the file, not the proposal.
    for (auto* conf : {&out.fbConf, &out.dbConf})
        while (!conf->empty() && trim(conf->back()).empty()) conf->pop_back();
    if ((fbSection || dbSection) && !serverTask(out.task))
        return std::string("as seções [firebird.conf] e [databases.conf] não se aplicam à tarefa \"") +
               JobTaskText(out.task) + "\"";
    if (archivesLine != 0 && !serverTask(out.task))
        return lineText(archivesLine) + "a seção [Arquivos] não se aplica à tarefa \"" + JobTaskText(out.task) + "\"";

    for (const Entry& e : entries) {
        // Comes before the value checks, so a key foreign to the task is reported as such even
        // when its value is bad too.
        if (!keyApplies(e.key, out.task))
            return lineText(e.line) + "a chave \"" + e.name + "\" não se aplica à tarefa \"" + JobTaskText(out.task) +
                   "\"";
        switch (e.key) {
        case Key::Tarefa: break;
        case Key::CamFB50: out.camFB50 = e.value; break;
        case Key::PortaFB50:
        case Key::PortaFB25: {
            // Empty takes the default; text that is no number at all is the file's fault, said with
            // its line here (a number out of range is the settings page's check, as in the window).
            if (!e.value.empty() && e.value.find_first_not_of("0123456789") != std::string::npos)
                return lineText(e.line) + "a chave \"" + e.name + "\" aceita um número de porta, não \"" + e.value + "\"";
            (e.key == Key::PortaFB50 ? out.portaFB50 : out.portaFB25) = e.value;
            break;
        }
        case Key::InstanciaFB50: out.instanciaFB50 = e.value; break;
        case Key::ArqFB50: out.arqFB50 = e.value; break;
        case Key::CamFB25: out.camFB25 = e.value; break;
        case Key::CamBD: out.camBD = e.value; break;
        case Key::ProprietarioBD: out.proprietarioBD = e.value; break;
        case Key::ConversionParallelWorkers:
            if (!ParseParallelWorkers(e.value))
                return lineText(e.line) + "a chave \"" + e.name + "\" aceita um número de 1 a 1024, não \"" + e.value +
                       "\"";
            out.conversionParallelWorkers = e.value;
            break;
        case Key::CopiarFBClient:
            // Unlike the ports, an empty value is refused here. Leaving the key out altogether
            // keeps the default of JobFile.
            if (e.value != "0" && e.value != "1")
                return lineText(e.line) + "a chave \"" + e.name + "\" aceita 0 ou 1, não \"" + e.value + "\"";
            out.copiarFBClient = e.value == "1";
            break;
        }
    }
    return {};
}

// When the file cannot be read, the parser is not reached and out keeps what the caller had in it.
std::string ReadJobFile(const std::string& path, JobFile& out) {
    const std::string prefix = "Arquivo de tarefa \"" + path + "\": ";
    std::string bytes;
    try {
        bytes = readFileBytes(path);
    } catch (const std::exception& e) {
        return prefix + "não foi possível ler (" + e.what() + ").";
    }
    const std::string error = ParseJobFile(bytes, out);
    return error.empty() ? error : prefix + error + ".";
}

// The inverse of ParseJobFile. A key written for a task that keyApplies refuses would make the
// file unreadable, so the branches below mirror that function.
std::string JobFileText(const JobFile& job, const HostConventions& host) {
    std::vector<std::string> lines = {"[Tarefa]", std::string("Tarefa=") + JobTaskText(job.task)};
    // Blank values are left out, and the reader then keeps its defaults for them.
    auto add = [&](const char* key, const std::string& value) {
        if (!trim(value).empty()) lines.push_back(std::string(key) + "=" + trim(value));
    };
    if (job.task == JobTask::Conversion) {
        add("CamFB25", job.camFB25);
        add("PortaFB25", job.portaFB25);
        add("CamFB50", job.camFB50);
        add("PortaFB50", job.portaFB50);
        add("CamBD", job.camBD);
        add("ProprietarioBD", job.proprietarioBD);
        add(kParallelWorkersKey, job.conversionParallelWorkers);
    } else {
        add("CamFB50", job.camFB50);
        if (job.task != JobTask::Uninstall) add("PortaFB50", job.portaFB50);
        add("InstanciaFB50", job.instanciaFB50);
        if (serverTask(job.task)) {
            add("ArqFB50", job.arqFB50);
            // Written for both values, since leaving out a 0 would hand the choice to the default.
            lines.push_back(std::string("CopiarFBClient=") + (job.copiarFBClient ? "1" : "0"));
        }
    }
    if (serverTask(job.task)) {
        for (const auto& [name, conf] : {std::pair<const char*, const std::vector<std::string>*>{"[firebird.conf]", &job.fbConf},
                                         {"[databases.conf]", &job.dbConf}}) {
            bool any = false;
            // A proposal made only of blank lines gets no section at all.
            for (const auto& l : *conf) any = any || !trim(l).empty();
            if (!any) continue;
            // The separating blank line falls inside the section before it. After [firebird.conf]
            // it would be read as a proposal line, but ParseJobFile drops blank lines at the end
            // of a proposal, so nothing is added on rereading.
            lines.emplace_back();
            lines.push_back(name);
            for (const auto& l : *conf) {
                // A line that would read as a header of its own cannot stay a proposal line.
                if (!trim(l).empty() && trim(l).front() == '[') continue;
                lines.push_back(l);
            }
        }
        if (!job.arquivos.empty()) {
            lines.emplace_back();
            lines.push_back("[Arquivos]");
            for (const auto& [archive, sha256] : job.arquivos) lines.push_back(archive + "=" + sha256);
        }
    }
    // On Windows the text starts with the UTF-8 mark, which decoded takes off again; elsewhere it
    // starts directly with "[Tarefa]".
    return std::string(host.windows ? "\xEF\xBB\xBF" : "") + joinLines(lines, host.newline()) + host.newline();
}

// The result of WritePrivateFile is handed on unchanged.
std::string WriteJobFile(const std::string& path, const JobFile& job, const HostConventions& host) {
    return WritePrivateFile(path, JobFileText(job, host));
}

}  // namespace bvd
