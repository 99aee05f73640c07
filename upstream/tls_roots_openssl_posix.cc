#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "upstream/tls_roots_openssl.h"

namespace upstream {

using platform::Code;
using platform::Status;
namespace {

// What tells a changed file from the one read: a new file moved into place
// changes the inode, an edit in place the size or the time.
struct FileStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNs = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  FileStamp stamp;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return stamp;
  stamp.present = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                     st.st_mtim.tv_nsec;
  return stamp;
}

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

}  // namespace

struct TlsRoots::Loaded {
  std::mutex mu;
  // Guarded by mu. Connections made from an older store keep their own
  // reference to it.
  Store store;
  std::array<FileStamp, 3> stamps;
  // Started at most once; joined on destruction.
  std::thread prefetcher;
};

TlsRoots::TlsRoots(std::string bundle, std::string folder,
                   std::string extraFile)
    : bundle_(std::move(bundle)),
      folder_(std::move(folder)),
      extraFile_(std::move(extraFile)),
      loaded_(std::make_unique<Loaded>()) {}

TlsRoots::~TlsRoots() {
  if (loaded_->prefetcher.joinable()) loaded_->prefetcher.join();
}

void TlsRoots::prefetch() {
  std::lock_guard<std::mutex> lock(loaded_->mu);
  if (loaded_->store || loaded_->prefetcher.joinable()) return;
  // A failure shows again, and is reported, at the connection's own try.
  loaded_->prefetcher = std::thread([this] { (void)installInto(nullptr); });
}

Status TlsRoots::installInto(void* sslCtx) {
  const std::array<FileStamp, 3> stamps = {stampOf(bundle_), stampOf(folder_),
                                           stampOf(extraFile_)};
  std::lock_guard<std::mutex> lock(loaded_->mu);
  if (!loaded_->store || stamps != loaded_->stamps) {
    Store store(X509_STORE_new());
    if (!store) return Status(Code::kOther, "TLS roots: out of memory");
    // As libcurl loads them itself: the bundle in full, the folder's
    // hashed names looked up as a chain needs them.
    if (!bundle_.empty() &&
        X509_STORE_load_file(store.get(), bundle_.c_str()) != 1) {
      return Status(Code::kOther, "TLS roots: cannot read " + bundle_);
    }
    if (!folder_.empty() &&
        X509_STORE_load_path(store.get(), folder_.c_str()) != 1) {
      return Status(Code::kOther, "TLS roots: cannot use " + folder_);
    }
    if (!extraFile_.empty() &&
        X509_STORE_load_file(store.get(), extraFile_.c_str()) != 1) {
      return Status(Code::kOther, "TLS roots: cannot read " + extraFile_);
    }
    // The flags libcurl sets on the store it would have made.
    X509_STORE_set_flags(store.get(),
                         X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    loaded_->store = std::move(store);
    loaded_->stamps = stamps;
  }
  if (sslCtx == nullptr) return Status();
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), loaded_->store.get());
  return Status();
}

std::shared_ptr<TlsRoots> sharedTlsRoots(const std::string& bundle,
                                         const std::string& folder,
                                         const std::string& extraFile) {
  static std::mutex mu;
  static std::map<std::tuple<std::string, std::string, std::string>,
                  std::weak_ptr<TlsRoots>>
      shared;
  std::lock_guard<std::mutex> lock(mu);
  std::weak_ptr<TlsRoots>& slot = shared[{bundle, folder, extraFile}];
  std::shared_ptr<TlsRoots> roots = slot.lock();
  if (!roots) {
    roots = std::make_shared<TlsRoots>(bundle, folder, extraFile);
    slot = roots;
  }
  return roots;
}

}  // namespace upstream
