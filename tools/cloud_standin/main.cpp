// SPDX-License-Identifier: GPL-3.0-or-later
// zentu-cloud-standin: a local stand-in of the cloud service, serving every endpoint the
// application calls over plain HTTP.
//
//   zentu-cloud-standin [--host 127.0.0.1] [--port 8787] [--db zentu-cloud-standin.db]
//                       [--pbkdf2-iterations N] [--token-ttl SECONDS] [--device-cap N] [--verbose]
//                       [--test-controls]
//
// --test-controls accepts the requests of tests that shape the answers: registered captions
// (POST /_test/captions) and injected faults (/_test/faults, see fault_plan.h). A stand-in that
// an application talks to never takes it.
//
// --port 0 takes a free port. The first line on standard output is always
// "listening on <host>:<port>". SIGINT and SIGTERM stop the server.

#include "appcast_feed.h"
#include "fault_plan.h"
#include "object_store.h"
#include "standin_service.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

struct Arguments {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string database = "zentu-cloud-standin.db";
  zentu::standin::StandinOptions options;
  bool verbose = false;
  bool testControls = false;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "zentu-cloud-standin: " << problem << "\n"
            << "usage: zentu-cloud-standin [--host HOST] [--port PORT] [--db PATH] [--pbkdf2-iterations N]\n"
               "                           [--token-ttl SECONDS] [--device-cap N] [--verbose] [--test-controls]\n";
  std::exit(2);
}

long long number(const std::string& option, const std::string& text, long long minimum, long long maximum) {
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used != text.size() || value < minimum || value > maximum) throw std::out_of_range(text);
    return value;
  } catch (const std::exception&) {
    usage(option + " needs a number from " + std::to_string(minimum) + " to " + std::to_string(maximum));
  }
}

Arguments parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--verbose") {
      arguments.verbose = true;
      continue;
    }
    if (option == "--test-controls") {
      arguments.testControls = true;
      arguments.options.testControls = true;
      continue;
    }
    if (i + 1 >= argc) usage("missing value after " + option);
    const std::string value = argv[++i];
    if (option == "--host") {
      arguments.host = value;
    } else if (option == "--port") {
      arguments.port = static_cast<int>(number(option, value, 0, 65535));
    } else if (option == "--db") {
      arguments.database = value;
    } else if (option == "--pbkdf2-iterations") {
      arguments.options.pbkdf2Iterations = static_cast<int>(number(option, value, 1, 10'000'000));
    } else if (option == "--token-ttl") {
      arguments.options.tokenTtlSeconds = number(option, value, 0, 10LL * 365 * 24 * 3600);
    } else if (option == "--device-cap") {
      arguments.options.deviceCap = number(option, value, 0, 1000);
    } else {
      usage("unknown option " + option);
    }
  }
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse(argc, argv);

  // SIGINT and SIGTERM are taken by one thread that stops the server; the server's own
  // threads inherit the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<zentu::standin::CloudStandin> service;
  try {
    service = std::make_unique<zentu::standin::CloudStandin>(arguments.database, arguments.options);
  } catch (const std::exception& error) {
    std::cerr << "zentu-cloud-standin: " << error.what() << "\n";
    return 1;
  }

  httplib::Server server;
  server.set_payload_max_length(64 * 1024 * 1024);
  const bool verbose = arguments.verbose;
  zentu::standin::FaultPlan faults;
  // Ends the reply after its headers: the client sees the connection close with the answer cut.
  const auto dropConnection = [](httplib::Response& response) {
    response.set_content_provider(1, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
  };
  const auto serveFaultControls = [&faults](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "DELETE") {
      faults.clear();
    } else if (request.method == "POST") {
      try {
        faults.add(zentu::standin::Fault::fromJson(nlohmann::json::parse(request.body)));
      } catch (const std::exception& error) {
        response.status = 422;
        response.set_content(nlohmann::json{{"detail", error.what()}}.dump(), "application/json");
        return;
      }
    }
    response.set_content(faults.describe().dump(), "application/json");
  };
  const bool testControls = arguments.testControls;
  using Kind = zentu::standin::Fault::Kind;
  // The armed fault this request meets, if any, with what it does before the request is handled:
  // true when the fault is the whole answer. A held request holds only its own server thread.
  const auto meetFault = [&faults, testControls, &dropConnection](const httplib::Request& request,
                                                                   httplib::Response& response,
                                                                   std::optional<zentu::standin::Fault>& fault) {
    fault = testControls ? faults.take(request.method, request.path) : std::nullopt;
    if (!fault) return false;
    switch (fault->kind) {
      case Kind::status:
        response.status = fault->status;
        if (fault->retryAfter) response.set_header("Retry-After", *fault->retryAfter);
        response.set_content(fault->error ? nlohmann::json{{"detail", {{"error", *fault->error}}}}.dump()
                                          : R"({"detail": "injected fault"})",
                             "application/json");
        return true;
      case Kind::dropBefore:
        dropConnection(response);
        return true;
      case Kind::delay:
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        return false;
      case Kind::dropAfter:
      case Kind::malformed:
        return false;
    }
    return false;
  };
  const auto serve = [&, verbose, testControls](const httplib::Request& request, httplib::Response& response) {
    if (testControls && request.path == "/_test/faults") {
      serveFaultControls(request, response);
      return;
    }
    std::optional<zentu::standin::Fault> fault;
    if (meetFault(request, response, fault)) return;
    zentu::standin::StandinRequest standinRequest;
    standinRequest.method = request.method;
    standinRequest.path = request.path;
    for (const auto& [key, value] : request.params) standinRequest.query.emplace(key, value);
    standinRequest.authorization = request.get_header_value("Authorization");
    standinRequest.body = request.body;
    const zentu::standin::StandinReply reply = service->handle(standinRequest);
    response.status = reply.status;
    if (fault && fault->kind == Kind::dropAfter) {
      dropConnection(response);
    } else if (fault && fault->kind == Kind::malformed) {
      response.set_content("{\"captions\": [\"cut sh", "application/json");
    } else {
      response.set_content(reply.body, "application/json");
    }
    // Bodies are never logged: they carry passwords, tokens and reset codes.
    if (verbose)
      std::fprintf(stderr, "[standin] %s %s -> %d\n", request.method.c_str(), request.path.c_str(), reply.status);
  };
  // The object store and the model hub: whole files, with the range requests a resumed
  // download makes (cpp-httplib answers a Range header itself: 206 with Content-Range, or 416).
  std::optional<zentu::standin::ObjectStore> store;
  try {
    store.emplace();
  } catch (const std::exception& error) {
    std::cerr << "zentu-cloud-standin: " << error.what() << "\n";
    return 1;
  }
  const zentu::standin::ObjectStore& objects = *store;
  const auto serveObject = [&objects, &meetFault, &dropConnection, verbose](const httplib::Request& request,
                                                                            httplib::Response& response) {
    std::optional<zentu::standin::Fault> fault;
    if (meetFault(request, response, fault)) return;
    const std::string* file = objects.find(request.path);
    if (fault && fault->kind == Kind::dropAfter) {
      dropConnection(response);
    } else if (!file) {
      response.status = 404;
      response.set_content(R"({"detail": "Not Found"})", "application/json");
    } else {
      response.set_content(*file, "application/octet-stream");
    }
    if (verbose) {
      std::fprintf(stderr, "[standin] %s %s%s -> %d\n", request.method.c_str(), request.path.c_str(),
                   request.has_header("Range") ? (" " + request.get_header_value("Range")).c_str() : "",
                   file ? (request.ranges.empty() ? 200 : 206) : 404);
    }
  };
  server.Get(R"(/(models|face|geonames|onnx-community)/.*)", serveObject);
  // The update feed, and with test controls what it offers.
  zentu::standin::AppcastFeed appcast;
  server.Get(zentu::standin::AppcastFeed::kPath, [&appcast](const httplib::Request&, httplib::Response& response) {
    response.set_content(appcast.document(), "application/rss+xml");
  });
  if (testControls) {
    const auto controlAppcast = [&appcast](const httplib::Request& request, httplib::Response& response) {
      try {
        if (request.method == "DELETE") {
          appcast.reset();
        } else {
          appcast.configure(nlohmann::json::parse(request.body));
        }
        response.set_content("{}", "application/json");
      } catch (const std::exception& error) {
        response.status = 422;
        response.set_content(nlohmann::json{{"detail", error.what()}}.dump(), "application/json");
      }
    };
    server.Post("/_test/appcast", controlAppcast);
    server.Delete("/_test/appcast", controlAppcast);
  }
  server.Get(".*", serve);
  server.Post(".*", serve);
  server.Put(".*", serve);
  server.Patch(".*", serve);
  server.Delete(".*", serve);

  int port = arguments.port;
  if (port == 0) {
    port = server.bind_to_any_port(arguments.host);
    if (port <= 0) {
      std::cerr << "zentu-cloud-standin: cannot bind to " << arguments.host << "\n";
      return 1;
    }
  } else if (!server.bind_to_port(arguments.host, port)) {
    std::cerr << "zentu-cloud-standin: cannot bind to " << arguments.host << ":" << port << "\n";
    return 1;
  }
  std::cout << "listening on " << arguments.host << ":" << port << std::endl;

  std::thread([&server, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
  }).detach();

  server.listen_after_bind();
  return 0;
}
