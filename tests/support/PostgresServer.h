#pragma once

// A PostgreSQL server of the tests' own, in a temporary folder: initdb and
// pg_ctl from the installed server packages, a free port on 127.0.0.1 (with
// password logins) and its unix socket in the folder (trusted). As root the
// server runs as the postgres user, as initdb refuses root. One server serves
// all tests of a program; each test takes a fresh database of its own.

#include "support/TestSupport.h"

#include <filesystem>
#include <string>

namespace testsupport {

class PostgresServer {
public:
    // The program's shared server, started on first use; nullptr when the
    // server programs are not installed or it did not start (Problem() says why).
    static PostgresServer* Shared();
    static const std::string& Problem();

    // The password of the "postgres" user over TCP.
    static constexpr const char* kPassword = "halvdir-test";

    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A new, empty database; returns its name.
    std::string NewDatabase();
    // postgresql://postgres:PASSWORD@127.0.0.1:PORT/DATABASE
    std::string Uri(const std::string& database, const std::string& password = kPassword) const;
    // Runs SQL through psql on the socket; the rows, one a line, fields
    // separated by '|'. Empty with code != 0 in Run on failure.
    struct Run {
        int code = -1;
        std::string output;
    };
    Run Sql(const std::string& database, const std::string& sql) const;

    // Stops the server (closing every connection) and starts it again on the
    // same port, for tests of a database that goes away.
    bool Stop();
    bool Start();
    int Port() const { return m_port; }

private:
    PostgresServer(std::filesystem::path binaries, std::string& problem);
    Run Tool(const std::string& tool, std::vector<std::string> arguments) const;

    TempDir m_folder;
    std::filesystem::path m_binaries;
    bool m_asPostgresUser = false;
    int m_port = 0;
    int m_databases = 0;
    bool m_running = false;
};

} // namespace testsupport
