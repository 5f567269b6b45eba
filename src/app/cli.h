#pragma once
// The text mode: the form asked on standard output, answers read line by line, then
// every change of the view printed in Italian until the request or session is over.
#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "session/controller.h"
#include "session/view.h"

namespace tervan::app {

// Reads up to n bytes into buf; 0 at the end of the input or on a failed read
// (the shape of sys::ReadStdin). It may block; see runCLI about its thread.
using Reader = std::function<size_t(char* buf, size_t n)>;
// Writes raw UTF-8 bytes (the shape of sys::WriteStdout). Calls are serialised.
using Writer = std::function<void(std::string_view)>;

struct cliField {
  std::string_view key;
  std::string_view label;
  std::string_view hint;
  size_t min;
  size_t max;

  // Length in code points within [min, max]; an invalid byte counts as one.
  bool valid(std::string_view s) const;
};

// The form's fields in prompt order, and the one table of their lengths: the page
// checks the same ones (its RULES and maxlength attributes, held to this table by a test).
extern const std::array<cliField, 4> cliFields;

// The catalogue: an outcome or notice code, or a key of the text mode's own, and its
// Italian text.
extern const std::span<const std::pair<std::string_view, std::string_view>> cliMessages;

// The Italian text of an outcome code; empty for a code without an entry.
std::string_view cliMessage(std::string_view code);

// Control, zero-width, separator and bidirectional characters become spaces, then
// white space is folded to single spaces and trimmed.
std::string cliClean(std::string_view s);

// A line that asks to end the request: "q" in any case, blanks around it allowed.
bool cliQuit(std::string_view line);

// Hands each line of the input to `hand` without its line end (a line feed, and a
// carriage return before it), the last even without one, until the input ends or
// `hand` says false. A line longer than 64 KiB (line end included) ends the input like
// a failed read.
void readLines(const Reader& in, const std::function<bool(std::string)>& hand);

// The lines for one view, written with a single call.
void printView(const Writer& out, const session::View& v);

// Runs the text mode on the controller until it is over. It installs the
// controller's Render hook and leaves it installed (with state of its own), so the
// views of a later Shutdown are still printed. The reader runs on a detached thread
// that holds nothing but its own shared state and the Reader, because a read blocked
// on standard input cannot be interrupted; every other thread is joined here.
// phone: the help desk's number, printed once after the header; none when empty.
void runCLI(session::Controller& c, Reader in, Writer out, std::string_view phone = {});

}  // namespace tervan::app
