// Test support, never shipped: makes the Windows certificate chain engine
// trust the fake services' test authority for one test run, the way an
// administrator would, by adding it to the LocalMachine "Root" store of the
// Wine prefix the tests run in (and taking it out again afterwards). The
// machine's own trust store is never touched: Wine keeps what it read
// from there for the whole life of its wineserver.
//
//   trust_test_ca add <ca.pem>
//   trust_test_ca remove <ca.pem>
//
// A path that starts with "/" is a Linux path, as CTest passes them; Wine
// shows the Linux root as drive Z:.
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/unicode_windows.h"

namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertificateFreer {
  void operator()(const CERT_CONTEXT* certificate) const {
    ::CertFreeCertificateContext(certificate);
  }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

std::string windowsPath(std::string path) {
  if (path.empty() || path[0] != '/') return path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

std::optional<std::vector<BYTE>> derFromPem(const std::string& pem) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
    return std::nullopt;
  }
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr)) {
    return std::nullopt;
  }
  der.resize(size);
  return der;
}

int fail(const char* what) {
  std::fprintf(stderr, "trust_test_ca: %s (error %lu)\n", what,
               ::GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trust_test_ca add|remove <ca.pem>\n");
    return 2;
  }
  const std::wstring command = argv[1];
  const std::string path = windowsPath(platform::toUtf8(argv[2]));
  platform::Result<std::string> pem = platform::readWholeFile(path);
  if (!pem.ok()) {
    std::fprintf(stderr, "trust_test_ca: %s\n", pem.status().message().c_str());
    return 1;
  }
  const std::optional<std::vector<BYTE>> der = derFromPem(*pem);
  if (!der) return fail("not a PEM certificate");

  Store store(::CertOpenStore(
      CERT_STORE_PROV_SYSTEM_W, 0, 0,
      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG,
      L"Root"));
  if (!store) return fail("cannot open LocalMachine\\Root");

  if (command == L"add") {
    if (!::CertAddEncodedCertificateToStore(
            store.get(), X509_ASN_ENCODING, der->data(),
            static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING,
            nullptr)) {
      return fail("cannot add the authority");
    }
    return 0;
  }
  if (command == L"remove") {
    Certificate wanted(::CertCreateCertificateContext(
        X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size())));
    if (!wanted) return fail("not a certificate");
    const CERT_CONTEXT* found =
        ::CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                     CERT_FIND_EXISTING, wanted.get(), nullptr);
    if (found == nullptr) return 0;  // already gone
    BYTE sha1[20];
    DWORD sha1Size = sizeof(sha1);
    const bool hashed = ::CertGetCertificateContextProperty(
                            found, CERT_SHA1_HASH_PROP_ID, sha1, &sha1Size) &&
                        sha1Size == sizeof(sha1);
    // Frees `found` whatever the outcome.
    if (!::CertDeleteCertificateFromStore(found)) {
      return fail("cannot remove the authority");
    }
    store.reset();
    // Wine reports the deletion done but keeps the certificate: its key in
    // the registry, named by the SHA-1 hash, goes too.
    if (hashed) {
      std::wstring key =
          L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
      for (BYTE b : sha1) {
        wchar_t hex[3];
        std::swprintf(hex, 3, L"%02X", b);
        key += hex;
      }
      const LSTATUS deleted = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
      if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
        ::SetLastError(static_cast<DWORD>(deleted));
        return fail("cannot remove the authority's registry key");
      }
    }
    return 0;
  }
  std::fprintf(stderr, "trust_test_ca: unknown command\n");
  return 2;
}
