// A certificate authority (ca.crt) and a server certificate for 127.0.0.1 (s.crt, with
// its key s.key readable by its owner alone), made by the openssl command in a
// temporary folder of their own, removed with the object.
#ifndef VX_TESTS_SUPPORT_TEST_CERTIFICATES_H_
#define VX_TESTS_SUPPORT_TEST_CERTIFICATES_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vx::testing {

class TestCertificates {
 public:
  TestCertificates() {
    dir_ = (std::filesystem::temp_directory_path() / "vxtlsXXXXXX").string();
    if (mkdtemp(dir_.data()) == nullptr) return;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    std::string make = "cd " + dir_ + " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext" +
                       " && openssl req -x509" + ec + "-keyout ca.key -out ca.crt -subj /CN=ca" +
                       " && openssl req" + ec + "-keyout s.key -out s.csr -subj /CN=s" +
                       " && openssl x509 -req -in s.csr -CA ca.crt -CAkey ca.key" +
                       " -CAcreateserial -days 2 -extfile san.ext -out s.crt" +
                       " && chmod 600 s.key ca.key";
    ok_ = std::system((make + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~TestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool ok() const { return ok_; }
  std::string path(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  bool ok_ = false;
};

}  // namespace vx::testing

#endif  // VX_TESTS_SUPPORT_TEST_CERTIFICATES_H_
