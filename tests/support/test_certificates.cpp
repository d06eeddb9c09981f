/*
 * Makes a temporary folder, fills it by running a shell script of openssl commands there through
 * popen, and removes it with rm -rf on destruction. run() is the one way to the shell: it prefixes
 * each command with a cd into the folder and, on any failure, keeps the command and its output in
 * error_. The constructor stops at its first failing step.
 */
#include "test_certificates.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

// Every certificate is valid for a day from now: the tests make them anew.
const char* const kScript = R"(set -e
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
openssl req -x509 $ec -keyout ca.key -out ca.crt -subj "/CN=Test plant CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
openssl req $ec -keyout server.key -out server.csr -subj "/CN=cabinet-7"
printf 'subjectAltName=DNS:cabinet-7\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 \
    -extfile server.ext -out server.crt
openssl req -x509 $ec -keyout client.key -out client.crt -subj "/CN=tech"
openssl req -x509 $ec -keyout stranger.key -out stranger.crt -subj "/CN=tech"
chmod 600 *.key
mkdir -p auth/tech/allowed_certs
cp client.crt auth/tech/allowed_certs/
openssl rehash auth/tech/allowed_certs
)";

}  // namespace

TestCertificates::TestCertificates() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp rewrites the XXXXXX in place, so pattern becomes the folder's name; an unset or
    // empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm571-tls.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error_ = "cannot make a temporary folder";
        return;
    }
    // dir_ is set only once the folder exists, so the destructor's rm -rf is skipped when mkdtemp
    // failed.
    dir_ = pattern;
    if (::access("/usr/bin/openssl", X_OK) != 0) {
        error_ = "/usr/bin/openssl is not installed (Debian package openssl)";
        return;
    }
    // exec 2>&1 sends the script's standard error into the pipe run() reads, so a failing
    // openssl's message ends up in error_; set -e stops the script at that command.
    run(std::string("exec 2>&1\n") + kScript);
}

TestCertificates::~TestCertificates() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

std::string TestCertificates::run(const std::string& command) {
    // The command runs only if the cd succeeds.
    FILE* p = ::popen(("cd '" + dir_ + "' && " + command).c_str(), "r");
    if (!p) {
        error_ = "cannot run: " + command;
        return {};
    }
    std::string out;
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
        out.append(buf.data(), n);
    // A nonzero exit of the shell, or a failed pclose, both count as failure.
    if (::pclose(p) != 0) {
        error_ = "failed: " + command + "\n" + out;
        return {};
    }
    return out;
}

std::string TestCertificates::fingerprint(const std::string& certificate) {
    // "sha256 Fingerprint=AB:CD:...\n"
    std::string out = run("openssl x509 -noout -fingerprint -sha256 -in '" + certificate + "'");
    // "sha256 Fingerprint=AB:CD\n" gives "AB:CD"; when run() failed, out is empty and so is the
    // result.
    const auto eq = out.find('=');
    if (eq == std::string::npos) return {};
    out = out.substr(eq + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}
