// Stand-in for a Chromium-family browser started with --remote-debugging-pipe: reads NUL-ended
// commands on C runtime descriptor 3 and writes answers and events on descriptor 4, which reach
// it only through the inherited descriptor table. It has one page, holding the calculator's ids:
// it keeps what the window assigns, "loads" again when btnCalc is clicked and then offers a
// proposal made of the values it was given. BVDINST_STANDIN_MODE=silent: it never answers;
// =unreachable: every load of the page ends on the browser's error page (name not resolved).
// Answers and events are written in odd pieces (two messages in one write, one message in two) so
// that the window's framing is exercised.
#include <io.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Plays the browser's side of the debugging protocol with fixed JSON texts and plain text
// searches. main gathers bytes until a NUL completes a command, then picks the branch for its
// method. Branches put messages into pending through queue, and flush writes them out and empties
// it, so whatever is queued between two flushes leaves together. The assigned values and the
// calculated flag live across commands, which is how a later read can return what earlier ones
// set.
std::string pending;

void flush(bool split) {
    if (pending.empty()) return;
    // A split write cuts the waiting bytes in the middle wherever that falls: 41 bytes go as 20
    // and then 21, with a pause so that the reader can meet an unfinished message. Eight bytes or
    // fewer go whole.
    if (split && pending.size() > 8) {
        const size_t half = pending.size() / 2;
        _write(4, pending.data(), static_cast<unsigned>(half));
        Sleep(20);
        _write(4, pending.data() + half, static_cast<unsigned>(pending.size() - half));
    } else {
        _write(4, pending.data(), static_cast<unsigned>(pending.size()));
    }
    pending.clear();
}

// Sends nothing by itself. The NUL after each message is the separator the reader needs when
// several leave in one write.
void queue(const std::string& message) {
    pending += message;
    pending.push_back('\0');
}

// Returns the first match at any depth of the message, or an empty text when the name is absent.
// It expects no space after the colon. The quote in front of the name keeps "id" from matching
// inside "sessionId".
std::string field(const std::string& msg, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    size_t at = msg.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    if (msg[at] == '"') {
        std::string out;
        for (size_t i = at + 1; i < msg.size() && msg[i] != '"'; ++i) {
            // Skips the backslash and keeps the character after it, so an escaped quote does not
            // end the string.
            if (msg[i] == '\\' && i + 1 < msg.size()) ++i;
            out += msg[i];
        }
        return out;
    }
    // Numbers are returned as their text up to the next comma or brace: {"id":12,"method" gives
    // 12, which the answer then repeats unquoted.
    size_t end = msg.find_first_of(",}", at);
    return msg.substr(at, end - at);
}

// The proposals contain Windows paths and line breaks, which JSON does not accept raw inside a
// string.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main() {
    const char* mode = std::getenv("BVDINST_STANDIN_MODE");
    if (mode && std::string(mode) == "silent") {
        // Stays alive without reading any command, but for two minutes at most, so a forgotten
        // process ends by itself.
        Sleep(120000);
        return 0;
    }
    std::map<std::string, std::string> values;  // element id -> value assigned by the window
    bool calculated = false;
    // Numbers the page loads. L0 stands for the page as first found, so the first load is L1.
    int loader = 0;
    std::string input;
    char buf[4096];
    for (;;) {
        const int n = _read(3, buf, sizeof buf);
        // Zero means the other side closed the pipe and a negative number is a read error; both
        // end the program.
        if (n <= 0) return 0;
        input.append(buf, static_cast<size_t>(n));
        size_t end;
        // One read may bring several commands or part of one. Complete ones are handled here, and
        // the rest stays in input for the next read.
        while ((end = input.find('\0')) != std::string::npos) {
            const std::string msg = input.substr(0, end);
            input.erase(0, end + 1);
            const std::string id = field(msg, "id");
            const std::string method = field(msg, "method");
            const std::string session = field(msg, "sessionId");
            // Repeats the command's id, and its session when it had one: id 5 in session S1 gives
            // {"id":5,"result":{},"sessionId":"S1"}.
            auto answer = [&](const std::string& result) {
                queue("{\"id\":" + id + ",\"result\":" + result + (session.empty() ? "" : ",\"sessionId\":\"" + session + "\"") + "}");
            };
            auto load = [&] {
                const std::string l = "L" + std::to_string(++loader);
                queue("{\"method\":\"Page.frameNavigated\",\"sessionId\":\"S1\",\"params\":{\"frame\":{\"id\":\"F1\","
                      "\"loaderId\":\"" + l + "\",\"url\":\"https://calc/\"}}}");
                queue("{\"method\":\"Page.frameStoppedLoading\",\"sessionId\":\"S1\",\"params\":{\"frameId\":\"F1\"}}");
                return l;
            };
            if (method == "Target.getTargets") {
                answer("{\"targetInfos\":[{\"targetId\":\"T1\",\"type\":\"page\",\"url\":\"https://calc/\"}]}");
            } else if (method == "Target.attachToTarget") {
                answer("{\"sessionId\":\"S1\"}");
            } else if (method == "Page.getFrameTree") {
                answer("{\"frameTree\":{\"frame\":{\"id\":\"F1\",\"loaderId\":\"L0\"}}}");
            } else if (method == "Page.navigate" && mode && std::string(mode) == "unreachable") {
                // The address cannot be reached: the browser's error page, named in the answer.
                const std::string l = "L" + std::to_string(++loader);
                queue("{\"method\":\"Page.frameNavigated\",\"sessionId\":\"S1\",\"params\":{\"frame\":{\"id\":\"F1\","
                      "\"loaderId\":\"" + l + "\",\"url\":\"chrome-error://chromewebdata/\","
                      "\"unreachableUrl\":\"https://calc/\"}}}");
                answer("{\"frameId\":\"F1\",\"loaderId\":\"" + l + "\",\"errorText\":\"net::ERR_NAME_NOT_RESOLVED\"}");
                queue("{\"method\":\"Page.frameStoppedLoading\",\"sessionId\":\"S1\",\"params\":{\"frameId\":\"F1\"}}");
            } else if (method == "Page.navigate") {
                // The event before the answer, both in one write.
                const std::string l = "L" + std::to_string(loader + 1);
                // Uses the number the load is about to get; the counter moves just after, so the
                // event and the answer name the same loader.
                queue("{\"method\":\"Page.frameNavigated\",\"sessionId\":\"S1\",\"params\":{\"frame\":{\"id\":\"F1\","
                      "\"loaderId\":\"" + l + "\",\"url\":\"https://calc/\"}}}");
                ++loader;
                answer("{\"frameId\":\"F1\",\"loaderId\":\"" + l + "\"}");
                flush(false);
                Sleep(50);
                // Left for the flush at the end of the loop, so it arrives apart from the answer
                // and about 50 ms later.
                queue("{\"method\":\"Page.frameStoppedLoading\",\"sessionId\":\"S1\",\"params\":{\"frameId\":\"F1\"}}");
            } else if (method == "Runtime.evaluate") {
                const std::string expr = field(msg, "expression");
                std::string value;
                bool isString = false;
                // The two result areas are tested before the general getElementById case;
                // otherwise an expression reaching an area that way would be answered from the
                // stored values.
                if (expr.find("copy_fb_area") != std::string::npos) {
                    isString = true;
                    // Until the calculation has run, the area is answered as an empty string.
                    if (calculated) {
                        const char* archs[] = {"Super", "Classic", "SuperClassic"};
                        std::string arch;
                        for (int i = 0; i < 3; ++i)
                            if (values["ArRadios" + std::to_string(i + 1) + ".checked"] == "true") arch = archs[i];
                        // A value never assigned counts as 0. With 8 the proposal says
                        // DefaultDbCachePages = 8000, so a test can tell that its own input came
                        // back.
                        const int ram = std::atoi(values["ram_param.value"].c_str());
                        value = "#Calculadora: arch=" + arch + " ram=" + values["ram_param.value"] +
                                " cores=" + values["cores_param.value"] + " page=" + values["pageSizeId.value"] +
                                "\nDefaultDbCachePages = " + std::to_string(ram * 1000) + "\n";
                    }
                } else if (expr.find("copy_db_area") != std::string::npos) {
                    isString = true;
                    if (calculated) value = "bvd = C:\\dados\\bvd.fdb\n";
                } else if (size_t at = expr.find("getElementById('"); at != std::string::npos) {
                    // getElementById('ID').property [= value] or .click()
                    at += 16;
                    // The position now stands on the first letter of the id. For
                    // getElementById('ArRadios2').checked = true; the element is ArRadios2, the
                    // property checked and the stored value true, under the key ArRadios2.checked.
                    const std::string element = expr.substr(at, expr.find('\'', at) - at);
                    size_t p = expr.find("').", at) + 3;
                    std::string property;
                    while (p < expr.size() && std::isalnum(static_cast<unsigned char>(expr[p]))) property += expr[p++];
                    if (property == "click") {
                        values[element + ".checked"] = "true";
                    } else if (expr.compare(p, 3, " = ") == 0) {
                        // Takes the text between the equals sign and the semicolon; without a
                        // semicolon it runs to the end of the expression.
                        values[element + "." + property] = expr.substr(p + 3, expr.find(';', p) - p - 3);
                    } else {
                        isString = true;
                        value = values[element + "." + property];
                    }
                }
                answer(isString ? "{\"result\":{\"type\":\"string\",\"value\":" + quoted(value) + "}}"
                                : "{\"result\":{\"type\":\"undefined\"}}");
                if (expr.find("btnCalc').click()") != std::string::npos) {
                    calculated = true;
                    // The click's own answer leaves before the new load is announced, and the flag
                    // is already set when the page counts as loaded again.
                    flush(true);
                    Sleep(50);
                    load();
                }
            } else if (method == "Browser.close") {
                answer("{}");
                // The program returns right after this, so an answer still waiting in pending
                // would be lost.
                flush(false);
                return 0;
            } else {
                // Other commands get an empty result, so the caller is not left waiting for an
                // answer.
                answer("{}");
            }
            flush(true);
        }
    }
}
