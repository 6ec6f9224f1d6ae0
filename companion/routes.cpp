#include "routes.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "console_page.hpp"
#include "faults.hpp"

namespace companion {
namespace {

constexpr const char* json_type = "application/json";

template <class Json>
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool authorized(const httplib::Request& req, const Settings& settings) {
    if (!settings.password) return true;
    const std::string expected = httplib::make_basic_authentication_header("quor", *settings.password).second;
    const std::string given = req.get_header_value("Authorization");
    // Compare every byte whatever the first difference, so the answer time tells nothing about the password.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size() && i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

std::string health_body(const Settings& s) {
    const std::string files = std::to_string(s.asset_files);
    switch (s.health) {
        case HealthMode::Foreign:
            return R"({"name":"another-server","version":"1.0"})";
        case HealthMode::Spaced:
            return R"({"name": "quor-mirel", "version": "dev", "files": )" + files + "}";
        case HealthMode::NoFiles:
            return R"({"name":"quor-mirel","version":"dev"})";
        default:
            return R"({"name":"quor-mirel","version":"dev","files":)" + files + "}";
    }
}

void health(const httplib::Request& req, httplib::Response& res, const Settings& s) {
    if (s.health == HealthMode::Never) {
        // Holds the connection open without a word; the client gives up on its own.
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return;
    }
    if (!authorized(req, s)) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"quor-mirel\"");
        res.set_content(R"({"error":"unauthorized"})", json_type);
        return;
    }
    res.status = s.health == HealthMode::Status ? s.health_status : 200;
    if (s.health == HealthMode::Trickle) {
        // The head goes out at once; the body comes a byte at a time, each well inside a read timeout.
        auto body = std::make_shared<std::string>(health_body(s));
        const auto pause = std::chrono::milliseconds(s.trickle_ms);
        res.set_content_provider(body->size(), json_type,
                                 [body, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(pause);
                                     return sink.write(body->data() + offset, 1);
                                 });
        return;
    }
    res.set_content(health_body(s), json_type);
}

void running(httplib::Response& res, const State& state) {
    nlohmann::ordered_json body;
    body["sessions"] = state.sessions();
    body["lang"] = state.lang();
    res.set_content(dump(body), json_type);
}

void alive_age(const httplib::Request& req, httplib::Response& res, const State& state) {
    nlohmann::json body = nlohmann::json::object();
    if (req.has_param("client"))
        if (auto age = state.heartbeat_age_ms(req.get_param_value("client"))) body["ageMs"] = *age;
    res.set_content(dump(body), json_type);
}

void alive_beat(const httplib::Request& req, httplib::Response& res, State& state) {
    if (!req.has_param("client")) {
        res.status = 400;
        res.set_content(R"({"error":"client missing"})", json_type);
        return;
    }
    state.heartbeat(req.get_param_value("client"), req.get_param_value("lang"));
    res.status = 204;
}

void add_session(httplib::Response& res, State& state) {
    res.status = 201;
    res.set_content(dump(nlohmann::json{{"name", state.add_session()}}), json_type);
}

void end_session(const httplib::Request& req, httplib::Response& res, State& state) {
    const std::string name = req.get_param_value("name");
    if (state.end_session(name)) {
        res.set_content(dump(nlohmann::json{{"ended", name}}), json_type);
    } else {
        res.status = 404;
        res.set_content(dump(nlohmann::json{{"error", "no such session"}}), json_type);
    }
}

}  // namespace

void install_routes(Server& server, const Settings& settings, State& state, Recorder& recorder) {
    // Every request is recorded before routing, unknown paths and unanswered ones included.
    auto page_reset = std::make_shared<std::atomic<bool>>(!settings.reset_first_page);
    server.set_pre_routing_handler([&recorder, page_reset](const httplib::Request& req, httplib::Response&) {
        recorder.record(req);
        if (req.method == "GET" && req.path == "/" && !page_reset->exchange(true)) {
            reset_connection(req.remote_port);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/api/health", [&settings](const httplib::Request& req, httplib::Response& res) {
        health(req, res, settings);
    });
    // A delayed answer is made when it is sent: the state it reports is the state of that moment.
    const auto running_delay = std::chrono::milliseconds(settings.running_delay_ms);
    const auto alive_delay = std::chrono::milliseconds(settings.alive_delay_ms);
    server.Get("/api/desktop/running",
               [&state, running_delay](const httplib::Request&, httplib::Response& res) {
                   std::this_thread::sleep_for(running_delay);
                   running(res, state);
               });
    server.Get("/api/desktop/alive",
               [&state, alive_delay](const httplib::Request& req, httplib::Response& res) {
                   std::this_thread::sleep_for(alive_delay);
                   alive_age(req, res, state);
               });
    // The POST endpoints take no body. Routing them as content readers keeps httplib from waiting for a body
    // that a request without Content-Length never sends.
    auto no_body = [](auto handler) {
        return [handler](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader&) {
            handler(req, res);
        };
    };
    server.Post("/api/desktop/alive", no_body([&state](const httplib::Request& req, httplib::Response& res) {
                    alive_beat(req, res, state);
                }));
    server.Post("/api/sessions", no_body([&state](const httplib::Request&, httplib::Response& res) {
                    add_session(res, state);
                }));
    server.Post("/api/sessions/end", no_body([&state](const httplib::Request& req, httplib::Response& res) {
                    end_session(req, res, state);
                }));
    server.Delete("/api/sessions", no_body([&state](const httplib::Request& req, httplib::Response& res) {
                      end_session(req, res, state);
                  }));
    // Only recorded: what the console page says about itself.
    server.Post("/api/console/report",
                no_body([](const httplib::Request&, httplib::Response& res) { res.status = 204; }));
    server.Get("/", [page = console_page(settings.foreign_url, settings.page_owns_f5, settings.frame_url)](
                        const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(page, "text/html; charset=utf-8");
    });
    // A file the browser is told to save, under a name that tries to climb out of the folder and hide.
    server.Get("/files/report.txt", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"../.report.txt\"");
        res.set_content(std::string(kReportText), "text/plain; charset=utf-8");
    });
    // A large download that takes its time: 64 MiB in 64 KiB pieces, one every 50 ms (about a minute).
    server.Get("/files/slow.bin", [](const httplib::Request&, httplib::Response& res) {
        static constexpr std::size_t kPiece = 64 * 1024;
        static constexpr std::size_t kTotal = 64 * 1024 * 1024;
        res.set_header("Content-Disposition", "attachment; filename=\"slow.bin\"");
        res.set_content_provider(kTotal, "application/octet-stream",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     static const std::string piece(kPiece, 'q');
                                     if (offset > 0)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     return sink.write(piece.data(), std::min(kPiece, kTotal - offset));
                                 });
    });
    // Downloads that break off after the first bytes of the length they announce: by a reset, or by an
    // orderly close.
    for (const bool reset : {true, false}) {
        server.Get(reset ? "/files/broken.txt" : "/files/short.txt", [reset](const httplib::Request& req,
                                                                             httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"broken.txt\"");
            res.set_content_provider(
                4096, "text/plain",
                [reset, peer = req.remote_port](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset > 0) {
                        if (reset) reset_connection(peer);
                        return false;
                    }
                    // Time for the save dialog to be answered first.
                    std::this_thread::sleep_for(std::chrono::seconds(3));
                    sink.write("partial\n", 8);
                    return true;
                });
        });
    }
}

}  // namespace companion
