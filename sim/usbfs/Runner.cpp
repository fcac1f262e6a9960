// corvanta-usbfs-sim [--faults TEXT] [--out DIR] -- COMMAND ...
// Runs COMMAND with the simulated dongle present behind an emulated /dev/bus/usb, so that
// the system's own USB library drives it. The settings are the simulator's CORVANTA_SIM_*
// variables; --faults and --out stand for CORVANTA_SIM_FAULTS and CORVANTA_SIM_OUT.
#include <glib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "usbfs/EmulatedBus.h"

namespace {

constexpr const char* PRELOAD = "libumockdev-preload.so.0";

int Usage() {
  std::fprintf(stderr, "usage: corvanta-usbfs-sim [--faults TEXT] [--out DIR] -- COMMAND [ARGUMENT...]\n");
  return 2;
}

// The child's environment (UMOCKDEV_DIR is set by the testbed): the preload first, and
// AddressSanitizer told not to mind that it does not come first.
gchar** ChildEnvironment() {
  gchar** env = g_get_environ();
  const char* old = g_environ_getenv(env, "LD_PRELOAD");
  std::string preload = PRELOAD;
  if (old && *old) preload += std::string(":") + old;
  env = g_environ_setenv(env, "LD_PRELOAD", preload.c_str(), TRUE);
  const char* asan = g_environ_getenv(env, "ASAN_OPTIONS");
  std::string options = asan && *asan ? std::string(asan) + ":" : "";
  return g_environ_setenv(env, "ASAN_OPTIONS", (options + "verify_asan_link_order=0").c_str(), TRUE);
}

struct Child {
  GMainLoop* loop = nullptr;
  int status = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if ((a == "--faults" || a == "--out") && i + 1 < argc) {
      setenv(a == "--faults" ? "CORVANTA_SIM_FAULTS" : "CORVANTA_SIM_OUT", argv[++i], 1);
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();

  int exitStatus = 1;
  {
    sim::usbfs::EmulatedBus bus;
    if (!bus.Error().empty()) {
      std::fprintf(stderr, "corvanta-usbfs-sim: %s\n", bus.Error().c_str());
      return 1;
    }
    // The device model answers on the main context; it runs while the child does.
    std::vector<gchar*> command(argv + i, argv + argc);
    command.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    gchar** env = ChildEnvironment();
    const bool started = g_spawn_async(
        nullptr, command.data(), env,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
        nullptr, &pid, &error);
    g_strfreev(env);
    if (!started) {
      std::fprintf(stderr, "corvanta-usbfs-sim: cannot run %s: %s\n", argv[i], error ? error->message : "?");
      if (error) g_error_free(error);
      return 127;
    }
    Child child;
    child.loop = g_main_loop_new(nullptr, FALSE);
    g_child_watch_add(
        pid,
        [](GPid, gint status, gpointer data) {
          auto* c = static_cast<Child*>(data);
          c->status = status;
          g_main_loop_quit(c->loop);
        },
        &child);
    g_main_loop_run(child.loop);
    g_main_loop_unref(child.loop);
    g_spawn_close_pid(pid);
    if (WIFEXITED(child.status))
      exitStatus = WEXITSTATUS(child.status);
    else if (WIFSIGNALED(child.status))
      exitStatus = 128 + WTERMSIG(child.status);
  }
  return exitStatus;
}
