/*
 * Checks which root store each TLS context ends up with after installInto, and what happens when
 * files change or go missing. The tests write freshly generated certificates into a temporary
 * folder, install the roots into separate contexts, then compare store pointers and certificate
 * counts. The last test only compares the objects that sharedTlsRoots hands out and reads no file.
 */
#include "upstream/tls_roots_openssl.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/test_temp_dir.h"

namespace upstream {

using platform::joinPath;
using platform::TestTempDir;

namespace {

// A self-signed authority certificate as PEM, named `name`.
std::string authorityPem(const char* name) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"),
                                                          &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1,
                             -1, 0);
  // Issuer equal to subject, and signing below with the certificate's own key, make it
  // self-signed.
  X509_set_issuer_name(cert.get(), subject);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()),
                                                &BIO_free);
  PEM_write_bio_X509(out.get(), cert.get());
  // The memory BIO keeps ownership of these bytes, so they are copied into the string before `out`
  // frees them.
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

// Stands in for one connection: its SSL_CTX holds its own reference to the installed store, so an
// older store can still be inspected after a reload.
struct Context {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{
      SSL_CTX_new(TLS_client_method()), &SSL_CTX_free};
  X509_STORE* store() const { return SSL_CTX_get_cert_store(ctx.get()); }
  // Counts what is already in the store. With no hashed folder configured, that is exactly the
  // certificates parsed from the files.
  std::size_t roots() const {
    return static_cast<std::size_t>(
        sk_X509_OBJECT_num(X509_STORE_get0_objects(store())));
  }
};

// Every connection gets the one parsed store until a file changes; then
// the next connection gets a new one and older connections keep theirs.
TEST(TlsRoots, SharesOneStoreUntilAFileChanges) {
  TestTempDir dir;
  const std::string bundle = joinPath(dir.path(), "bundle.pem");
  const std::string extra = joinPath(dir.path(), "extra.pem");
  writeText(bundle, authorityPem("one"));
  writeText(extra, authorityPem("extra"));
  TlsRoots roots(bundle, "", extra);

  Context first, second, third, fourth;
  ASSERT_TRUE(roots.installInto(first.ctx.get()).ok());
  ASSERT_TRUE(roots.installInto(second.ctx.get()).ok());
  EXPECT_EQ(first.store(), second.store());
  EXPECT_EQ(first.roots(), 2u);

  // A second certificate makes the file longer, so its stamp differs even if the clock has not
  // visibly moved. The reload then finds two here plus one extra, 3 in all.
  writeText(bundle, authorityPem("one") + authorityPem("two"));
  ASSERT_TRUE(roots.installInto(third.ctx.get()).ok());
  EXPECT_NE(third.store(), first.store());
  EXPECT_EQ(third.roots(), 3u);
  EXPECT_EQ(first.roots(), 2u);

  writeText(extra, authorityPem("extra") + authorityPem("more"));
  ASSERT_TRUE(roots.installInto(fourth.ctx.get()).ok());
  EXPECT_EQ(fourth.roots(), 4u);
}

TEST(TlsRoots, FailsWhenAFileCannotBeRead) {
  TestTempDir dir;
  const std::string bundle = joinPath(dir.path(), "bundle.pem");
  const std::string missing = joinPath(dir.path(), "missing.pem");
  writeText(bundle, authorityPem("one"));

  Context ctx;
  EXPECT_FALSE(TlsRoots(missing, "", "").installInto(ctx.ctx.get()).ok());
  EXPECT_FALSE(TlsRoots(bundle, "", missing).installInto(ctx.ctx.get()).ok());

  // A bundle that goes away after a good load fails the next connection
  // instead of going on with roots the system no longer has.
  TlsRoots roots(bundle, "", "");
  ASSERT_TRUE(roots.installInto(ctx.ctx.get()).ok());
  // The stat now fails, giving a stamp with `present` false that differs from the loaded one. That
  // forces a reload, which cannot open the file.
  std::filesystem::remove(std::filesystem::u8path(bundle));
  Context next;
  EXPECT_FALSE(roots.installInto(next.ctx.get()).ok());
}

// These paths need not exist, because construction only stores them. The extra file is part of the
// map key, so `other` gets its own object.
TEST(TlsRoots, OneObjectForTheSameFilesWhileAnyClientHoldsIt) {
  std::shared_ptr<TlsRoots> a = sharedTlsRoots("/a", "/f", "");
  std::shared_ptr<TlsRoots> b = sharedTlsRoots("/a", "/f", "");
  std::shared_ptr<TlsRoots> other = sharedTlsRoots("/a", "/f", "/extra");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
}

}  // namespace
}  // namespace upstream
