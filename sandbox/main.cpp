// kx-sandbox: the platform's dispatch and application servers on loopback,
// for demos, end-to-end tests and development. See sandbox/README.md.
#include <pthread.h>

#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>

#include "sandbox/admin_http.h"
#include "sandbox/sandbox.h"

namespace {

// Written only by OnSignal and read by the wait loop; a volatile sig_atomic_t is the type a
// handler may safely write.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  kx::sandbox::SandboxOptions o;
  std::string seed = "demo";
  // The tick is held as an int so CLI11 can parse and range-check it. It is put back into the
  // options after parsing.
  int tick_ms = int(o.simulator.tick.count());

  CLI::App app{
      "kx-sandbox: stand-in for the platform's dispatch server (port 4002), application\n"
      "server (port 4001), web side (port 8080) and update server (port 8028) with data in\n"
      "SQLite, a queue simulator, fault injection and an HTTP+JSON admin interface on loopback."};
  app.add_option("--listen", o.listen,
                 "Address of both servers; any 127.0.0.N keeps parallel runs apart")
      ->capture_default_str();
  app.add_option("--app-port", o.app_port, "Port of the application server")
      ->capture_default_str();
  app.add_option("--db", o.db_path,
                 "SQLite database file, created and seeded when missing (default: in memory)");
  app.add_option("--seed", seed, "Data of a new database: demo (a believable site) or empty")
      ->check(CLI::IsMember({"demo", "empty"}))
      ->capture_default_str();
  app.add_flag("--simulate", o.simulate, "Run the queue simulator (calls, trainings, arrivals)");
  app.add_option("--tick-ms", tick_ms, "Milliseconds between simulator ticks")
      ->check(CLI::Range(10, 3600000))
      ->capture_default_str();
  app.add_option("--admin-port", o.admin_port,
                 "Port of the admin interface on loopback; -1 switches it off")
      ->capture_default_str();
  app.add_option("--web-port", o.web_port,
                 "Port of the plain HTTP web side (update descriptors); -1 switches it off")
      ->capture_default_str();
  app.add_option("--update-port", o.update_port,
                 "Port of the update server (product files, installers); -1 switches it off")
      ->capture_default_str();
  app.add_flag("--verbose", o.verbose, "Print every request on stderr");
  CLI11_PARSE(app, argc, argv);

  // The result is dereferenced directly; the IsMember check has already limited the text to demo
  // or empty.
  o.seed = *kx::sandbox::ParseSeed(seed);
  o.simulator.tick = std::chrono::milliseconds(tick_ms);

  // Termination signals stay blocked (in the server threads too) and are
  // taken only while the main thread waits for them.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // Without this, a write to a peer that has gone would end the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals, previous;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // This must come before the Sandbox is built. The threads it starts inherit this mask, which
  // leaves the main thread as the only one that takes these signals.
  pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);

  try {
    kx::sandbox::Sandbox box(o);
    box.Start();
    std::cerr << "kx-sandbox: application server " << o.listen << ":" << box.app_port()
              << ", dispatch server " << o.listen << ":" << box.dispatch_port();
    if (o.admin_port >= 0) {
      std::cerr << ", admin http://" << kx::sandbox::AdminHost(o.listen) << ":" << box.admin_port()
                << "/";
    }
    if (o.web_port >= 0) std::cerr << ", web http://" << o.listen << ":" << box.web_port() << "/";
    if (o.update_port >= 0) {
      std::cerr << ", updates http://" << o.listen << ":" << box.update_port() << "/";
    }
    // The word "new" appears only when Created reports that the database was made on this run.
    std::cerr << (box.db().Created() ? ", new " : ", ") << "database " << o.db_path
              << (o.simulate ? ", simulating" : "") << std::endl;

    // The wait mask is the mask from before blocking, minus the two stop signals.
    sigset_t wait_mask = previous;
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);
    while (!g_stop) sigsuspend(&wait_mask);
    // Reached only after a stop signal. An exception from construction, Start or Stop prints its
    // message and exits with status 1.
    box.Stop();
    std::cerr << "kx-sandbox: stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "kx-sandbox: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
