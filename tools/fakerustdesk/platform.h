#pragma once
// The few operating-system services the stand-in needs (UTF-8 strings throughout).
#include <string>
#include <vector>

namespace fake {

std::vector<std::string> Args(int argc, char** argv);  // after the program name
std::string Env(const char* name);                      // empty when unset
std::string SelfPath();
std::string WorkingDir();
unsigned long Pid();
char Separator();

bool MakeDirs(const std::string& path);
bool ReadFile(const std::string& path, std::string& out);
// Written under a temporary name and renamed over `path`, so a reader never sees half of it.
bool WriteWhole(const std::string& path, const std::string& data);
bool AppendFile(const std::string& path, const std::string& data);
bool CopySelf(const std::string& to);
// Starts a program; with inherit_output its standard output and error are ours,
// otherwise every standard stream is the null device.
bool Start(const std::string& program, const std::vector<std::string>& args, bool inherit_output);

void Print(const std::string& s);       // standard output, unbuffered
void PrintError(const std::string& s);  // standard error, unbuffered
void SleepMs(unsigned ms);
[[noreturn]] void RunForever();

}  // namespace fake
