#include "metrics/web_config.h"
#include "metrics/web_security.h"

#include <gtest/gtest.h>

namespace status_host {
namespace {

constexpr const char* kHash = "$2y$10$E9UdfH.L5Q.Gz4f3k2u1YuTe5HNTvqtANsbzvf56wUeBbBf2Byqu6";

TEST(WebConfig, ReadsTlsAndUsers) {
    const std::string text = std::string(
                                 "# status-host on the lab network\n"
                                 "tls_server_config:\n"
                                 "  cert_file: server.crt   # beside this file\n"
                                 "  key_file: '/etc/status/server.key'\n"
                                 "  client_auth_type: \"RequireAndVerifyClientCert\"\n"
                                 "  client_ca_file: ca.crt\n"
                                 "\n"
                                 "basic_auth_users:\n"
                                 "    prometheus: ") +
                             kHash + "\n    'o''brien': \"" + kHash + "\"\r\n";
    std::string error;
    const std::optional<WebConfig> config = ParseWebConfig(text, "/etc/status/web.yml", error);
    ASSERT_TRUE(config) << error;
    ASSERT_TRUE(config->tls);
    EXPECT_EQ(config->tls->certFile, "/etc/status/server.crt");
    EXPECT_EQ(config->tls->keyFile, "/etc/status/server.key");
    EXPECT_EQ(config->tls->clientAuth, ClientAuth::RequireAndVerify);
    EXPECT_EQ(config->tls->clientCaFile, "/etc/status/ca.crt");
    ASSERT_EQ(config->users.size(), 2u);
    EXPECT_EQ(config->users[0].name, "prometheus");
    EXPECT_EQ(config->users[0].hash, kHash);
    EXPECT_EQ(config->users[1].name, "o'brien");

    const std::optional<WebConfig> empty = ParseWebConfig("# nothing asked\n", "web.yml", error);
    ASSERT_TRUE(empty) << error;
    EXPECT_FALSE(empty->tls);
    EXPECT_TRUE(empty->users.empty());
}

TEST(WebConfig, RefusesWhatItDoesNotReadWithFileAndLine) {
    const std::string user = std::string("basic_auth_users:\n  alice: ") + kHash + "\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"http_server_config:\n  http2: false\n",
         "web.yml:1: 'http_server_config' is not read here (tls_server_config and basic_auth_users are)"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS13\n",
         "web.yml:4: 'min_version' is not read here (cert_file, key_file, client_auth_type and "
         "client_ca_file "
         "are)"},
        {"tls_server_config:\n  cert_file: a\n",
         "web.yml:1: tls_server_config needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: VerifyClientCertIfGiven\n",
         "web.yml:4: a client_auth_type that verifies certificates needs client_ca_file"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: Always\n",
         "web.yml:4: client_auth_type 'Always' is none of NoClientCert, RequestClientCert, "
         "RequireAnyClientCert, "
         "VerifyClientCertIfGiven, RequireAndVerifyClientCert"},
        {"basic_auth_users:\n  alice: secret\n",
         "web.yml:2: the password of 'alice' is not a bcrypt hash ($2y$, $2b$ or $2a$, 60 characters)"},
        {user + "  alice: " + kHash + "\n", "web.yml:3: 'alice' is given twice"},
        {user + user, "web.yml:3: 'basic_auth_users' is given twice"},
        {"basic_auth_users: {alice: x}\n",
         "web.yml:1: '{' begins a YAML form that is not read here (only plain and quoted values)"},
        {"tls_server_config:\n\tcert_file: a\n",
         "web.yml:2: a tab in the indentation (YAML indents with spaces)"},
        {"tls_server_config:\n  cert_file: a\n   key_file: b\n",
         "web.yml:3: the keys of a section are not indented alike"},
        {"  tls_server_config:\n", "web.yml:1: indented more than the key before it allows"},
        {"tls_server_config\n", "web.yml:1: 'tls_server_config' is not KEY: VALUE"},
        {"tls_server_config:\n  cert_file: 'a\n", "web.yml:2: a quoted value does not end on its line"},
        {"tls_server_config:\n  cert_file: \"a\\n\"\n",
         "web.yml:2: only \\\" and \\\\ are read in a double-quoted value"},
        {"tls_server_config:\n  cert_file:\n", "web.yml:2: 'cert_file' has no value"},
        {"basic_auth_users:\n  - alice\n",
         "web.yml:2: documents and lists are not read here, only mappings of keys to values"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseWebConfig(c.text, "web.yml", error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    std::string error;
    EXPECT_FALSE(LoadWebConfig("/nonexistent/web.yml", error));
    EXPECT_EQ(error, "/nonexistent/web.yml: cannot read the web configuration: No such file or directory");
}

TEST(WebConfig, BasicAuthorizationValues) {
    const struct {
        const char* value;
        const char* user;  // nullptr: not a Basic authorization
        const char* password;
    } cases[] = {
        {"Basic YWxpY2U6c2VjcmV0", "alice", "secret"},
        {"basic YWxpY2U6czpl", "alice", "s:e"},  // the first colon ends the user
        {"Basic Ym9iOg==", "bob", ""},
        {"Bearer YWxpY2U6c2VjcmV0", nullptr, nullptr},
        {"Basic YWxpY2U", nullptr, nullptr},   // not whole base64
        {"Basic YWxp*2U6", nullptr, nullptr},  // not base64
        {"Basic YWxpY2U=", nullptr, nullptr},  // no colon
        {"Basic Ym9iOg=a", nullptr, nullptr},  // padding inside
    };
    for (const auto& c : cases) {
        std::string user;
        std::string password;
        const bool parsed = ParseBasicAuthorization(c.value, user, password);
        EXPECT_EQ(parsed, c.user != nullptr) << c.value;
        if (parsed && c.user) {
            EXPECT_EQ(user, c.user) << c.value;
            EXPECT_EQ(password, c.password) << c.value;
        }
    }
}

}  // namespace
}  // namespace status_host
