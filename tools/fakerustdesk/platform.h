#pragma once
// The few operating-system services the stand-in needs (UTF-8 strings throughout).
#include <string>
#include <vector>

namespace fake {

std::vector<std::string> Args(int argc, char** argv);  // after the program name
std::string Env(const char* name);                      // empty when unset
void SetEnv(const char* name, const std::string& value);
std::string SelfPath();
std::string WorkingDir();
unsigned long Pid();
char Separator();
// Whether two paths name the same file as the system compares names (Windows: ignoring case).
bool SamePath(const std::string& a, const std::string& b);
// Whether the process runs (not ended, not a zombie).
bool Alive(unsigned long pid);

bool MakeDirs(const std::string& path);
bool Exists(const std::string& path);
bool ReadFile(const std::string& path, std::string& out);
// Written to `tmp` and renamed over `path`, so a reader never sees half of it.
bool WriteWhole(const std::string& path, const std::string& data, const std::string& tmp);
bool AppendFile(const std::string& path, const std::string& data);
bool CopySelf(const std::string& to);
// Starts a program; with inherit_output its standard output and error are ours,
// otherwise every standard stream is the null device.
bool Start(const std::string& program, const std::vector<std::string>& args, bool inherit_output);

void Print(const std::string& s);       // standard output, unbuffered
void PrintError(const std::string& s);  // standard error, unbuffered
void SleepMs(unsigned ms);
unsigned long long NowNs();  // the wall clock in nanoseconds since 1970, for names and timestamps
[[noreturn]] void RunForever();

}  // namespace fake
