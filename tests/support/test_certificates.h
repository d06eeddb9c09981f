// TestCertificates: the files of a TLS device server and its clients, made
// with the openssl program in a temporary folder for a test:
//   ca.crt, ca.key            a CA ("Test plant CA")
//   server.crt, server.key    the server's, signed by the CA, for the name
//                             "cabinet-7" alone (not for 127.0.0.1)
//   client.crt, client.key    a client's, self-signed, CN "tech", listed in
//                             auth/tech/allowed_certs (rehashed)
//   stranger.crt, stranger.key  another self-signed "tech", not listed
// Keys are EC P-256 in PEM, mode 0600. When openssl is missing or fails,
// ok() is false and error() says why.
#pragma once

#include <string>

class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    bool ok() const { return error_.empty(); }
    std::string error() const { return error_; }
    // The path of a file of the folder ("client.key", "auth").
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // "AB:CD:...", as openssl prints a certificate's SHA-256 fingerprint.
    std::string fingerprint(const std::string& certificate);
    // Runs a shell command in the folder; its standard output, or empty and
    // error() set when it fails.
    std::string run(const std::string& command);

private:
    std::string dir_, error_;
};
