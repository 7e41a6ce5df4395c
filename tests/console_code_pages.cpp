// console_code_pages.exe: prints the code pages of the console it runs in,
// "output code page N, input code page M", then the system's "ANSI code
// page A, OEM code page O", for the console test
// (quillhost_windows_console_test.py), which checks that quillhost.exe
// leaves them as it found them.
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("output code page %u, input code page %u\n", GetConsoleOutputCP(), GetConsoleCP());
  std::printf("ANSI code page %u, OEM code page %u\n", GetACP(), GetOEMCP());
  return 0;
}
