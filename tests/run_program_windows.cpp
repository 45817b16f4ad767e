// run_program on Windows: starts the program by CreateProcess in the working
// directory a test gives, its arguments quoted for CommandLineToArgvW and its
// environment and standard input as asked, and collects its output and exit
// status.
#include "run_program.h"
#include "test_support.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mutex>

namespace {

// One argument in the quoting CommandLineToArgvW undoes.
std::wstring quoted(const std::wstring &arg) {
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(2 * backslashes, L'\\');
  return result + L"\"";
}

// Every child inherits every inheritable handle open at its start: one run
// makes its handles and starts its child while no other run does.
std::mutex starting;

HANDLE inheritable_file(const std::filesystem::path &path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// The launcher and the POSIX-only options do not apply: a Windows program runs
// as it is (under Wine, the tests themselves run there too).
run_result run_program(const std::string & /*launcher*/, const std::filesystem::path &program,
                       const std::filesystem::path &work, const std::filesystem::path &capture,
                       const run_options &options) {
  const std::filesystem::path out = capture / "stdout";
  const std::filesystem::path err = capture / "stderr";

  std::wstring command_line = quoted(program.wstring());
  // The tests' names are UTF-8, as the programs take them.
  for (const auto &arg : options.args) {
    command_line += L" " + quoted(std::filesystem::u8path(arg).wstring());
  }
  // The environment block: the given entries, plus what Windows itself needs
  // to start a process.
  std::wstring environment;
  for (const auto &entry : options.env) {
    environment += std::filesystem::u8path(entry).wstring() + L'\0';
  }
  wchar_t system_root[MAX_PATH];
  if (GetEnvironmentVariableW(L"SystemRoot", system_root, MAX_PATH) != 0) {
    environment += std::wstring(L"SystemRoot=") + system_root + L'\0';
  }
  environment += L'\0';

  run_result result;
  std::unique_lock<std::mutex> lock(starting);
  HANDLE out_handle = inheritable_file(out);
  HANDLE err_handle = inheritable_file(err);
  HANDLE in_handle = INVALID_HANDLE_VALUE;
  if (!options.stdin_file.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    in_handle = CreateFileW(options.stdin_file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                            &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_handle;
  startup.hStdOutput = out_handle;
  startup.hStdError = err_handle;
  PROCESS_INFORMATION process{};
  const bool started = out_handle != INVALID_HANDLE_VALUE && err_handle != INVALID_HANDLE_VALUE &&
                       CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                      work.wstring().c_str(), &startup, &process) != 0;
  if (out_handle != INVALID_HANDLE_VALUE) {
    CloseHandle(out_handle);
  }
  if (err_handle != INVALID_HANDLE_VALUE) {
    CloseHandle(err_handle);
  }
  if (in_handle != INVALID_HANDLE_VALUE) {
    CloseHandle(in_handle);
  }
  lock.unlock();
  if (started) {
    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &status) != 0) {
      result.status = static_cast<int>(status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Text mode ends the program's lines with CR LF here.
  for (auto *text : {&result.out, &result.err}) {
    *text = as_text(read_file(text == &result.out ? out : err));
    if (text == &result.out && options.binary_out) {
      continue;
    }
    for (std::size_t k = text->find("\r\n"); k != std::string::npos; k = text->find("\r\n", k)) {
      text->erase(k, 1);
    }
  }
  return result;
}
