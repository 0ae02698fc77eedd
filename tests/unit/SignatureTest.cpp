// Bundles signed with real keys, then changed: only the untouched bundle keeps its team.
#include "update/Signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>

#include "BundleKit.h"
#include "update/Digest.h"
#include "update/Manifest.h"

using namespace mirovan;
using namespace kit;

#define EXPECT_HAS(text, part) EXPECT_NE(std::string(text).find(part), std::string::npos) << (text)

namespace {

size_t count(const fs::path& dir) {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

// A key and a bundle with an empty folder, an executable, an inner symlink and a name
// that needs escaping.
struct Scratch {
    fs::path dir = scratch("sig"), app = dir / "Test.app", key = dir / "key.pem",
             sig = app / "Contents/_CodeSignature";
    std::string keyTeam;

    Scratch() {
        fs::create_directories(app / "Contents/Resources/empty");
        put(app / "Contents/Info.plist", infoPlist("org.test.App"));
        put(app / "Contents/Linux/prog", "#!/bin/sh\necho hi\n");
        fs::permissions(app / "Contents/Linux/prog", fs::perms(0755));
        put(app / "Contents/Resources/app/serve.py", "print('served')\n");
        put(app / "Contents/Resources/app/odd \"name\"\n\\ here", "x");
        fs::create_symlink("../../Linux/prog", app / "Contents/Resources/app/prog");
        keyTeam = makeKey(key.string()).value_or("");
    }
    ~Scratch() { fs::remove_all(dir); }

    void sign() { ASSERT_EQ(signBundle(app.string(), key.string()), std::nullopt); }
    std::string problem() const { return validate(app.string()).problem; }

    // Signs an edited manifest with our key, as a signer would who skipped the walk.
    void resign(const std::function<void(Manifest&)>& edit) const {
        auto m = parseManifest(slurp(sig / "manifest.json"));
        ASSERT_TRUE(m);
        edit(*m);
        std::string text = serialize(*m);
        FILE* f = std::fopen(key.c_str(), "r");
        EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char out[64];
        size_t size = sizeof out;
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k);
        EVP_DigestSign(ctx, out, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(k);
        put(sig / "manifest.json", text);
        put(sig / "manifest.sig", std::string(reinterpret_cast<char*>(out), size));
    }
    void signedLink(const std::string& path, const std::string& target) const {
        fs::create_symlink(target, app / path);
        resign([&](Manifest& m) { m.entries[path] = {EntryKind::Symlink, 0777, 0, sha256Hex(target), ""}; });
    }
};

using Change = std::function<void(Scratch&)>;

}  // namespace

TEST(Signature, SignedBundleCarriesItsKeysTeam) {
    Scratch s;
    EXPECT_EQ(ownTeam(s.app.string()), std::nullopt);
    ASSERT_EQ(s.keyTeam.size(), 32u);
    EXPECT_EQ(s.keyTeam.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    s.sign();
    auto v = validate(s.app.string() + "/");
    EXPECT_EQ(v.team, s.keyTeam) << v.problem;
    EXPECT_EQ(v.identifier, "org.test.App");
    EXPECT_EQ(count(s.sig), 3u);
    std::string first = slurp(s.sig / "manifest.json");
    s.sign();  // signing again gives the same bytes and no stray files
    EXPECT_EQ(slurp(s.sig / "manifest.json"), first);
    EXPECT_EQ(count(s.app / "Contents"), 4u);
    s.resign([](Manifest&) {});  // the helper's own signature is sound
    EXPECT_EQ(team(s.app.string()), s.keyTeam);

    put(s.app / "Contents/Resources/app/serve.py", "tampered");  // ownTeam does not validate
    EXPECT_EQ(team(s.app.string()), std::nullopt);
    EXPECT_EQ(ownTeam(s.app.string() + "/"), s.keyTeam);
    EXPECT_EQ(ownTeam((s.dir / "missing.app").string()), std::nullopt);

    Scratch other;
    ASSERT_EQ(signBundle(s.app.string(), other.key.string()), std::nullopt);
    EXPECT_EQ(team(s.app.string()), other.keyTeam);
    EXPECT_NE(other.keyTeam, s.keyTeam);
}

TEST(Signature, AnyChangeAfterSigningLosesTheTeam) {
    const fs::path serve = "Contents/Resources/app/serve.py", prog = "Contents/Linux/prog",
                   link = "Contents/Resources/app/prog";
    const std::vector<std::tuple<const char*, Change, const char*>> changes = {
        {"one byte", [&](Scratch& s) { put(s.app / serve, "print('servid')\n"); }, "changed after signing"},
        {"file added", [](Scratch& s) { put(s.app / "Contents/Resources/new", ""); }, "added after signing"},
        {"added to signature", [](Scratch& s) { put(s.sig / "extra", ""); }, "not part of a signature"},
        {"file removed", [&](Scratch& s) { fs::remove(s.app / serve); }, "removed after signing"},
        {"folder removed", [](Scratch& s) { fs::remove(s.app / "Contents/Resources/empty"); }, "removed after"},
        {"exec bit", [&](Scratch& s) { fs::permissions(s.app / prog, fs::perms(0644)); }, "0644, signed as 0755"},
        {"set-id bit", [&](Scratch& s) { chmod((s.app / prog).c_str(), 04755); }, "set-user-ID"},
        {"link retargeted", [&](Scratch& s) { fs::remove(s.app / link), fs::create_symlink("x", s.app / link); },
         "changed after signing"},
        {"file became link", [&](Scratch& s) { fs::remove(s.app / serve), fs::create_symlink("x", s.app / serve); },
         "not the kind"},
        {"identifier", [](Scratch& s) { put(s.app / "Contents/Info.plist", infoPlist("o.t.Other")); },
         "Info.plist\" changed"},
        {"identifier re-signed", [](Scratch& s) { s.resign([](Manifest& m) { m.identifier = "o.t.Other"; }); },
         "signed as \"o.t.Other\""},
        {"manifest edited", [](Scratch& s) {
             std::string m = slurp(s.sig / "manifest.json");
             put(s.sig / "manifest.json", m.replace(m.find("0755"), 4, "0777"));
         }, "does not match"},
        {"key swapped", [](Scratch& s) {
             Scratch other;
             other.sign();
             fs::copy_file(other.sig / "public.key", s.sig / "public.key", fs::copy_options::overwrite_existing);
         }, "does not match"},
        {"FIFO added", [](Scratch& s) { mkfifo((s.app / "Contents/pipe").c_str(), 0644); }, "FIFO"},
        {"signature removed", [](Scratch& s) { fs::remove_all(s.sig); }, "not signed"},
    };
    for (const auto& [what, change, expected] : changes) {
        SCOPED_TRACE(what);
        Scratch s;
        s.sign();
        change(s);
        auto v = validate(s.app.string());
        EXPECT_EQ(v.team, std::nullopt);
        EXPECT_HAS(v.problem, expected);
    }
}

TEST(Signature, SymlinksStayInsideTheBundle) {
    for (const auto& [path, target] : std::vector<std::pair<std::string, std::string>>{
             {"Contents/abs", "/etc/passwd"}, {"Contents/up", "../../x"},
             {"Contents/Resources/app/via", "../../Linux/../../../x"}}) {
        SCOPED_TRACE(path);
        Scratch s;
        fs::create_symlink(target, s.app / path);
        auto refused = signBundle(s.app.string(), s.key.string()).value_or("");
        EXPECT_HAS(refused, target[0] == '/' ? "absolute" : "outside");
        EXPECT_FALSE(fs::exists(s.sig));
        fs::remove(s.app / path);
        s.sign();
        s.signedLink(path, target);  // signed by a tool that skipped the check
        EXPECT_EQ(team(s.app.string()), std::nullopt);
        EXPECT_HAS(s.problem(), "symbolic link");
    }
    Scratch s;
    fs::create_symlink("..", s.app / "Contents/root");  // up to the root, and dangling: fine
    fs::create_symlink("Resources/none", s.app / "Contents/dangling");
    s.sign();
    s.signedLink("Contents/here", ".");
    EXPECT_EQ(team(s.app.string()), s.keyTeam) << s.problem();
    s.signedLink("Contents/out", "here/../..");  // ".." climbs from where the link leads
    EXPECT_HAS(s.problem(), "leads outside");
}

TEST(Signature, RefusesToSignWhatCouldNotVerify) {
    const std::vector<std::pair<Change, const char*>> cases = {
        {[](Scratch& s) { mkfifo((s.app / "Contents/Resources/pipe").c_str(), 0644); }, "FIFO"},
        {[](Scratch& s) { chmod((s.app / "Contents/Resources/empty").c_str(), 02755); }, "set-group-ID"},
        {[](Scratch& s) { put(s.app / "Contents/bad\xff", ""); }, "not valid UTF-8"},
        {[](Scratch& s) { put(s.app / "Contents/Info.plist", "<plist><dict/></plist>"); }, "CFBundleIdentifier"},
        {[](Scratch& s) { fs::remove_all(s.app / "Contents"); }, "no Contents"},
    };
    for (const auto& [change, expected] : cases) {
        SCOPED_TRACE(expected);
        Scratch s;
        change(s);
        EXPECT_HAS(signBundle(s.app.string(), s.key.string()).value_or(""), expected);
        EXPECT_FALSE(fs::exists(s.sig));
    }
    Scratch s;
    put(s.dir / "not-a-key", "hello");
    EXPECT_HAS(signBundle(s.app.string(), (s.dir / "not-a-key").string()).value_or(""), "not an Ed25519");
    EXPECT_HAS(signBundle(s.app.string(), (s.dir / "none").string()).value_or(""), "could not be read");
    EXPECT_EQ(count(s.app / "Contents"), 3u);

    EXPECT_EQ(fs::status(s.key).permissions(), fs::perms(0600));  // private, never overwritten
    std::string before = slurp(s.key), problem;
    EXPECT_EQ(before.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(makeKey(s.key.string(), problem), std::nullopt);
    EXPECT_HAS(problem, "already exists");
    EXPECT_EQ(slurp(s.key), before);
}

TEST(Signature, ManifestHasOneTextOnly) {
    Manifest m{"org.test.App", {{"a\n\"b", {EntryKind::File, 0644, 3, std::string(64, 'a'), ""}},
                                {"a", {EntryKind::Directory, 0755, 0, "", ""}}}};
    std::string text = serialize(m), spaced = text;
    auto back = parseManifest(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identifier, m.identifier);
    EXPECT_EQ(back->entries, m.entries);
    EXPECT_FALSE(parseManifest(text + " "));
    EXPECT_FALSE(parseManifest(spaced.replace(spaced.find("\"mode\":"), 7, "\"mode\": ")));
    m.entries["../x"] = {EntryKind::Directory, 0755, 0, "", ""};
    EXPECT_FALSE(parseManifest(serialize(m)));
}
