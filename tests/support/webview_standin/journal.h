// What the stand-in was asked and what it did, kept per web view (by the window holding it)
// for the tests to read; also appended to the file named by SIVRA_STANDIN_JOURNAL when set,
// for a test in another process.
#pragma once

#include <windows.h>

#include <string>

namespace standin {

// Adds a record to the web view in `window` (null: the environments').
void record(HWND window, std::string what, std::string detail);
// Forgets the records of `window`: a new web view starts there.
void startJournal(HWND window);
// The records as a JSON array of [what, detail] pairs.
std::string journalText(HWND window);

}  // namespace standin
