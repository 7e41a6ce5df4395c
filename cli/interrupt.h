// Ctrl-C in an interactive session. A plug-in call is never cut in the
// middle (the host's values would be left half made): Ctrl-C while a line
// runs is counted, the call under way runs to its end, the line's next call
// does not start and its value is dropped (Session says "interrupted"). A
// second Ctrl-C during the same line ends the command with status 130, for
// a call that would take too long. In a Windows console Ctrl-Break counts
// as Ctrl-C. Until CatchInterrupts, Ctrl-C does what the system does with
// it (a script from a pipe or a file just ends), and Interrupted() is false.
#pragma once

namespace quillhost {

inline constexpr int kExitInterrupted = 130;  // as a shell reports a command ended by Ctrl-C

// From now on Ctrl-C is counted instead of ending the command.
// `beforeEnding` runs when a second one ends it: inside a signal handler (or
// the console's control thread), so it may only make async-signal-safe calls
// (restoring the terminal's modes). restartReads: a system call that the
// signal meets goes on (false: a blocking read at a plain prompt returns,
// which is how that prompt drops its line).
void CatchInterrupts(void (*beforeEnding)(), bool restartReads);

// A line is being typed: Ctrl-C there is the line editor's own, and none
// counted so far counts any more.
void EditingLine();
// The line typed runs (with those that it continues): from now on Ctrl-C
// interrupts it, and a second one ends the command.
void RunningLine();

// Whether Ctrl-C came since the line began to run (or, at a plain prompt,
// since it was shown).
bool Interrupted();

}  // namespace quillhost
