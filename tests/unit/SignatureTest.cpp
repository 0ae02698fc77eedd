// Bundles made on disk, signed with real keys, then changed: only the untouched bundle
// keeps its team.
#include "update/Manifest.h"
#include "update/Signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace mirovan;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string plist(const std::string& identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string></dict></plist>\n";
}

std::string sha256(const std::string& bytes) {
    unsigned char d[32];
    EVP_Digest(bytes.data(), bytes.size(), d, nullptr, EVP_sha256(), nullptr);
    std::string text;
    for (unsigned char c : d) text += "0123456789abcdef"[c >> 4], text += "0123456789abcdef"[c & 15];
    return text;
}

// A scratch folder holding a key and a small bundle with an empty folder, an executable,
// an inner symlink and a name that needs escaping.
struct Scratch {
    fs::path dir;
    fs::path app, key, sig;
    std::string keyTeam;

    Scratch() {
        static int count = 0;
        dir = fs::temp_directory_path() /
              ("mirovan-sig-" + std::to_string(getpid()) + "-" + std::to_string(++count));
        app = dir / "Test.app", key = dir / "key.pem", sig = app / "Contents/_CodeSignature";
        fs::create_directories(app / "Contents/Linux");
        fs::create_directories(app / "Contents/Resources/app");
        fs::create_directories(app / "Contents/Resources/empty");
        write(app / "Contents/Info.plist", plist("org.test.App"));
        write(app / "Contents/Linux/prog", "#!/bin/sh\necho hi\n");
        fs::permissions(app / "Contents/Linux/prog", fs::perms(0755));
        write(app / "Contents/Resources/app/serve.py", "print('served')\n");
        write(app / "Contents/Resources/app/odd \"name\"\n\\ here", "x");
        fs::create_symlink("../../Linux/prog", app / "Contents/Resources/app/prog");
        keyTeam = makeKey(key.string()).value_or("");
    }
    ~Scratch() { fs::remove_all(dir); }

    void sign() { ASSERT_EQ(signBundle(app.string(), key.string()), std::nullopt); }
    std::string problem() const { return validate(app.string()).problem; }

    // Signs `text` as the manifest with our key, as a signer would who skipped the walk.
    void resign(const std::string& text) const {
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
        write(sig / "manifest.json", text);
        write(sig / "manifest.sig", std::string(reinterpret_cast<char*>(out), size));
    }
    void resign(const std::function<void(Manifest&)>& edit) const {
        auto m = parseManifest(read(sig / "manifest.json"));
        ASSERT_TRUE(m);
        edit(*m);
        resign(serialize(*m));
    }
    // A symlink on disk and, re-signed, in the manifest.
    void signedLink(const std::string& path, const std::string& target) const {
        fs::create_symlink(target, app / path);
        resign([&](Manifest& m) { m.entries[path] = {EntryKind::Symlink, 0777, 0, sha256(target), ""}; });
    }
};

TEST(Signature, SignedBundleCarriesItsKeysTeam) {
    Scratch s;
    ASSERT_EQ(s.keyTeam.size(), 32u);
    EXPECT_EQ(s.keyTeam.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    s.sign();
    auto v = validate(s.app.string() + "/");
    EXPECT_EQ(v.team, s.keyTeam) << v.problem;
    EXPECT_EQ(v.identifier, "org.test.App");
    EXPECT_EQ(team(s.app.string()), s.keyTeam);
    EXPECT_EQ(ownTeam(s.app.string()), s.keyTeam);

    // Exactly three files; signing again replaces them with the same bytes.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.sig), fs::directory_iterator()), 3);
    std::string first = read(s.sig / "manifest.json");
    EXPECT_NE(first.find("\"Contents/Resources/empty\""), std::string::npos);
    EXPECT_NE(first.find("odd \\\"name\\\"\\n\\\\ here"), std::string::npos);
    s.sign();
    EXPECT_EQ(read(s.sig / "manifest.json"), first);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.app / "Contents"), fs::directory_iterator()), 4);

    // Another developer's key signs as well, under another team.
    Scratch other;
    ASSERT_EQ(signBundle(s.app.string(), other.key.string()), std::nullopt);
    EXPECT_EQ(team(s.app.string()), other.keyTeam);
    EXPECT_NE(other.keyTeam, s.keyTeam);
}

TEST(Signature, AnyChangeAfterSigningLosesTheTeam) {
    struct Change {
        const char* what;
        std::function<void(Scratch&)> make;
        const char* problem;
    };
    const std::vector<Change> changes = {
        {"one byte", [](Scratch& s) { write(s.app / "Contents/Resources/app/serve.py", "print('servid')\n"); }, "changed after signing"},
        {"file added", [](Scratch& s) { write(s.app / "Contents/Resources/new", ""); }, "added after signing"},
        {"file added to the signature", [](Scratch& s) { write(s.sig / "extra", ""); }, "not part of a signature"},
        {"file removed", [](Scratch& s) { fs::remove(s.app / "Contents/Resources/app/serve.py"); }, "removed after signing"},
        {"empty folder removed", [](Scratch& s) { fs::remove(s.app / "Contents/Resources/empty"); }, "removed after signing"},
        {"exec bit", [](Scratch& s) { fs::permissions(s.app / "Contents/Linux/prog", fs::perms(0644)); }, "permissions 0644, signed as 0755"},
        {"set-id bit", [](Scratch& s) { chmod((s.app / "Contents/Linux/prog").c_str(), 04755); }, "set-user-ID"},
        {"symlink retargeted", [](Scratch& s) {
             fs::remove(s.app / "Contents/Resources/app/prog");
             fs::create_symlink("serve.py", s.app / "Contents/Resources/app/prog");
         }, "changed after signing"},
        {"file became a symlink", [](Scratch& s) {
             fs::remove(s.app / "Contents/Resources/app/serve.py");
             fs::create_symlink("prog", s.app / "Contents/Resources/app/serve.py");
         }, "not the kind"},
        {"identifier", [](Scratch& s) { write(s.app / "Contents/Info.plist", plist("org.test.Other")); }, "Info.plist\" changed"},
        {"identifier re-signed", [](Scratch& s) { s.resign([](Manifest& m) { m.identifier = "org.test.Other"; }); }, "signed as \"org.test.Other\""},
        {"manifest edited", [](Scratch& s) {
             std::string m = read(s.sig / "manifest.json");
             m.replace(m.find("0755"), 4, "0777");
             write(s.sig / "manifest.json", m);
         }, "does not match"},
        {"key swapped", [](Scratch& s) {
             Scratch other;
             other.sign();
             fs::copy_file(other.sig / "public.key", s.sig / "public.key", fs::copy_options::overwrite_existing);
         }, "does not match"},
        {"FIFO added", [](Scratch& s) { mkfifo((s.app / "Contents/pipe").c_str(), 0644); }, "FIFO"},
        {"signature removed", [](Scratch& s) { fs::remove_all(s.sig); }, "not signed"},
    };
    for (const auto& change : changes) {
        Scratch s;
        s.sign();
        change.make(s);
        auto v = validate(s.app.string());
        EXPECT_EQ(v.team, std::nullopt) << change.what;
        EXPECT_NE(v.problem.find(change.problem), std::string::npos) << change.what << ": " << v.problem;
    }

    // The helper above re-signs correctly: an unedited manifest keeps the team.
    Scratch s;
    s.sign();
    s.resign([](Manifest&) {});
    EXPECT_EQ(team(s.app.string()), s.keyTeam);
}

TEST(Signature, SymlinksStayInsideTheBundle) {
    const std::vector<std::pair<std::string, std::string>> leaving = {
        {"Contents/abs", "/etc/passwd"},
        {"Contents/up", "../../x"},
        {"Contents/Resources/app/deep", "../../../../x"},
        {"Contents/Resources/app/via", "../../Linux/../../../x"},
    };
    for (const auto& [path, target] : leaving) {
        Scratch s;
        fs::create_symlink(target, s.app / path);
        auto problem = signBundle(s.app.string(), s.key.string());
        EXPECT_NE(problem.value_or("").find(target[0] == '/' ? "absolute" : "outside"), std::string::npos) << path;
        EXPECT_FALSE(fs::exists(s.sig)) << path;
    }
    for (const auto& [path, target] : leaving) {
        Scratch s;
        s.sign();
        s.signedLink(path, target);
        EXPECT_EQ(team(s.app.string()), std::nullopt) << path;
        EXPECT_NE(s.problem().find("symbolic link"), std::string::npos) << s.problem();
    }
    {   // ".." after a link climbs from where the link leads, not from where it stands.
        Scratch s;
        s.sign();
        s.signedLink("Contents/here", ".");
        EXPECT_EQ(team(s.app.string()), s.keyTeam) << s.problem();
        s.signedLink("Contents/out", "here/../..");
        EXPECT_NE(s.problem().find("leads outside"), std::string::npos) << s.problem();
    }
    {   // Up to the root and a dangling link inside are fine.
        Scratch s;
        fs::create_symlink("..", s.app / "Contents/root");
        fs::create_symlink("Resources/none", s.app / "Contents/dangling");
        s.sign();
        EXPECT_EQ(team(s.app.string()), s.keyTeam) << s.problem();
    }
}

TEST(Signature, OwnTeamReadsTheKeyWithoutValidating) {
    Scratch s;
    EXPECT_EQ(ownTeam(s.app.string()), std::nullopt);
    EXPECT_EQ(team(s.app.string()), std::nullopt);
    EXPECT_NE(s.problem().find("not signed"), std::string::npos);
    s.sign();
    write(s.app / "Contents/Resources/app/serve.py", "tampered");
    EXPECT_EQ(team(s.app.string()), std::nullopt);
    EXPECT_EQ(ownTeam(s.app.string() + "/"), s.keyTeam);
    EXPECT_EQ(ownTeam((s.dir / "missing.app").string()), std::nullopt);
}

TEST(Signature, RefusesToSignWhatCouldNotVerify) {
    const std::vector<std::pair<std::function<void(Scratch&)>, const char*>> cases = {
        {[](Scratch& s) { mkfifo((s.app / "Contents/Resources/pipe").c_str(), 0644); }, "FIFO"},
        {[](Scratch& s) { chmod((s.app / "Contents/Resources/empty").c_str(), 02755); }, "set-group-ID"},
        {[](Scratch& s) { write(s.app / "Contents/bad\xff", ""); }, "not valid UTF-8"},
        {[](Scratch& s) { write(s.app / "Contents/Info.plist", "<plist><dict/></plist>"); }, "CFBundleIdentifier"},
        {[](Scratch& s) { fs::remove_all(s.app / "Contents"); }, "no Contents"},
    };
    for (const auto& [make, expected] : cases) {
        Scratch s;
        make(s);
        auto problem = signBundle(s.app.string(), s.key.string());
        EXPECT_NE(problem.value_or("").find(expected), std::string::npos) << expected << ": " << problem.value_or("");
        EXPECT_FALSE(fs::exists(s.sig));
    }
    Scratch s;
    write(s.dir / "not-a-key", "hello");
    EXPECT_NE(signBundle(s.app.string(), (s.dir / "not-a-key").string()).value_or("").find("not an Ed25519"), std::string::npos);
    EXPECT_NE(signBundle(s.app.string(), (s.dir / "none").string()).value_or("").find("could not be read"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.app / "Contents"), fs::directory_iterator()), 3);
}

TEST(Signature, KeyFileIsPrivateAndNeverOverwritten) {
    Scratch s;
    struct stat st;
    ASSERT_EQ(stat(s.key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read(s.key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    std::string before = read(s.key);
    std::string problem;
    EXPECT_EQ(makeKey(s.key.string(), problem), std::nullopt);
    EXPECT_NE(problem.find("already exists"), std::string::npos);
    EXPECT_EQ(read(s.key), before);
}

TEST(Signature, ManifestHasOneTextOnly) {
    Manifest m{"org.test.App", {{"a\n\"b", {EntryKind::File, 0644, 3, std::string(64, 'a'), ""}},
                                {"a", {EntryKind::Directory, 0755, 0, "", ""}}}};
    std::string text = serialize(m);
    auto back = parseManifest(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identifier, m.identifier);
    EXPECT_EQ(back->entries, m.entries);
    EXPECT_FALSE(parseManifest(text + " "));
    std::string spaced = text;
    spaced.replace(spaced.find("\"mode\":"), 7, "\"mode\": ");
    EXPECT_FALSE(parseManifest(spaced));
    m.entries["../x"] = {EntryKind::Directory, 0755, 0, "", ""};
    EXPECT_FALSE(parseManifest(serialize(m)));
}

}  // namespace
