// Stands in for varnel-loader.exe --station --json beside VarnelFlashLoader.exe under wine:
//   varnel-loader.exe --station --json --lines FILE --heard FILE
// It prints the JSON objects of --lines, then answers the window's input as the station does
// ("pause" -> {"paused":true}, then the board being flashed ends with a pass; "resume" ->
// {"paused":false}, then slot 4 starts a board) and writes its process id and every line it was
// told to --heard, until its input ends or it is ended.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* lines = nullptr;
  const char* heard = nullptr;
  bool station = false, json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--station") == 0) station = true;
    if (std::strcmp(argv[i], "--json") == 0) json = true;
    if (std::strcmp(argv[i], "--lines") == 0 && i + 1 < argc) lines = argv[++i];
    if (std::strcmp(argv[i], "--heard") == 0 && i + 1 < argc) heard = argv[++i];
  }
  if (!station || !json || lines == nullptr || heard == nullptr) return 2;
  std::FILE* log = std::fopen(heard, "wb");
  if (log == nullptr) return 3;
  std::fprintf(log, "pid %lu\n", GetCurrentProcessId());
  std::fflush(log);
  std::FILE* in = std::fopen(lines, "r");
  if (in == nullptr) return 4;
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) std::fputs(line, stdout);
  std::fclose(in);
  std::fflush(stdout);
  // As the last lines of --lines leave them: slot 2 flashing, two boards done.
  int running = 2, boards = 2, ok = 1, serial = 1004;
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::fputs(line, log);
    std::fflush(log);
    const std::string told(line);
    if (told == "pause\n") {
      std::puts(R"({"paused":true})");
      if (running != 0) {
        ++boards;
        ++ok;
        std::printf(
            "{\"slot\":%d,\"port\":\"COM1%d\",%s\"state\":\"ok\",\"serial\":%d,\"seconds\":11.0,"
            "\"boards\":%d,\"ok\":%d,\"failed\":1,\"boards_per_hour\":120.0}\n",
            running, running, running == 2 ? "\"name\":\"middle\"," : "", serial++, boards, ok);
        running = 0;
      }
    }
    if (told == "resume\n") {
      std::puts(R"({"paused":false})");
      running = 4;
      std::printf(
          "{\"slot\":4,\"port\":\"COM14\",\"state\":\"flashing\",\"percent\":\"5%%\","
          "\"status\":\"Writing\",\"boards\":%d,\"ok\":%d,\"failed\":1,\"boards_per_hour\":120.0}"
          "\n",
          boards, ok);
    }
    std::fflush(stdout);
  }
  std::fputs("input ended\n", log);
  std::fclose(log);
  return 0;
}
