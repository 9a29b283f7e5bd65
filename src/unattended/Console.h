#pragma once
// The program's arguments and its text output without a window. On Linux the output is standard
// output / standard error. The Windows program has no console of its own: started from one, it
// attaches to it; a redirected output is used as it is.
#include <string>
#include <vector>

namespace bvd {

// Started with standard input, output or error closed (a service, `prog <&- >&-`), the program
// would hand those numbers to the first files it opens, and the output would go into them: each
// closed one is opened on the null device first (POSIX; nothing to do on Windows).
void EnsureStandardStreams();

// The arguments after the program's name, as UTF-8 (on Windows from the wide command line).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the output reach the console the program was started from, when there is one (Windows);
// true when standard output leads somewhere.
bool AttachOutput();

// One text to standard output / standard error, flushed at once.
void WriteOut(const std::string& text);
void WriteErr(const std::string& text);

// A message box with the program's caption (Windows); nothing elsewhere.
void ShowNativeMessage(const std::string& text, bool error);

}  // namespace bvd
