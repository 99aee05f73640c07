/*
 * Keeps one parsed X509_STORE together with the stamps of the files it came from, and hands it to
 * the SSL_CTX passed in. installInto compares fresh stamps with the kept ones and parses again on
 * a difference, while adoptFrom fills an empty slot from a connection that has already loaded its
 * roots. Both change the store under the mutex in Loaded, and sharedTlsRoots gives callers with
 * the same three paths the same object.
 */
#include "platform/tls_roots_openssl.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <mutex>
#include <tuple>

namespace platform {
namespace {

TlsRoots::FileStamp stampOf(const std::string& path) {
  TlsRoots::FileStamp stamp;
  struct stat st {};
  // An empty path and a failed stat both give the default stamp, so a file that stays absent
  // compares equal and causes no reload.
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
  Stamps stamps;
};

TlsRoots::TlsRoots(std::string bundle, std::string folder,
                   std::string extraFile)
    : bundle_(std::move(bundle)),
      folder_(std::move(folder)),
      extraFile_(std::move(extraFile)),
      loaded_(std::make_unique<Loaded>()) {}

TlsRoots::~TlsRoots() = default;

Status TlsRoots::installInto(void* sslCtx) {
  // Taken before the files are read: if one changes during the parse, the older stamp stays with
  // the store and the next call reads again.
  const Stamps now = stamps();
  std::lock_guard<std::mutex> lock(loaded_->mu);
  if (!loaded_->store || now != loaded_->stamps) {
    Store store(X509_STORE_new());
    if (!store) return Status(Code::kOther, "TLS roots: out of memory");
    // As libcurl loads them itself: the bundle in full, the folder's
    // hashed names looked up as a chain needs them.
    if (!bundle_.empty() && X509_STORE_load_file(store.get(), bundle_.c_str()) != 1) {
      return Status(Code::kOther, "TLS roots: cannot read " + bundle_);
    }
    if (!folder_.empty() && X509_STORE_load_path(store.get(), folder_.c_str()) != 1) {
      return Status(Code::kOther, "TLS roots: cannot use " + folder_);
    }
    if (!extraFile_.empty() &&
        X509_STORE_load_file(store.get(), extraFile_.c_str()) != 1) {
      return Status(Code::kOther, "TLS roots: cannot read " + extraFile_);
    }
    // The flags libcurl sets on the store it would have made.
    X509_STORE_set_flags(store.get(),
                         X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    // Reached only when the loads worked; an early return above keeps the previous store and
    // stamps, so the next call tries again.
    loaded_->store = std::move(store);
    loaded_->stamps = now;
  }
  // The context takes its own reference, so replacing loaded_->store later does not free a store
  // in use.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), loaded_->store.get());
  return Status();
}

bool TlsRoots::loaded() const {
  std::lock_guard<std::mutex> lock(loaded_->mu);
  return loaded_->store != nullptr;
}

TlsRoots::Stamps TlsRoots::stamps() const {
  return {stampOf(bundle_), stampOf(folder_), stampOf(extraFile_)};
}

void TlsRoots::adoptFrom(void* ssl, const Stamps& before) {
  SSL_CTX* ctx = SSL_get_SSL_CTX(static_cast<SSL*>(ssl));
  X509_STORE* store = ctx != nullptr ? SSL_CTX_get_cert_store(ctx) : nullptr;
  if (store == nullptr) return;
  std::lock_guard<std::mutex> lock(loaded_->mu);
  if (loaded_->store) return;
  // SSL_CTX_get_cert_store lends its pointer without a reference, and Store gives one back when it
  // lets go.
  X509_STORE_up_ref(store);
  loaded_->store.reset(store);
  loaded_->stamps = before;
}

std::shared_ptr<TlsRoots> sharedTlsRoots(const std::string& bundle,
                                         const std::string& folder,
                                         const std::string& extraFile) {
  static std::mutex mu;
  static std::map<std::tuple<std::string, std::string, std::string>,
                  std::weak_ptr<TlsRoots>>
      shared;
  std::lock_guard<std::mutex> lock(mu);
  // Weak, so the map alone keeps no roots alive. An expired slot is refilled under the same lock,
  // which stops two callers from making one each.
  std::weak_ptr<TlsRoots>& slot = shared[{bundle, folder, extraFile}];
  std::shared_ptr<TlsRoots> roots = slot.lock();
  if (!roots) {
    roots = std::make_shared<TlsRoots>(bundle, folder, extraFile);
    slot = roots;
  }
  return roots;
}

}  // namespace platform
