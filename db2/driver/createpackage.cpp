// The package command: creates and binds the driver's packages for one data
// source, asking on the terminal for what the data source lacks.
//
// A password given with -pwd shows in the process list; the prompt, which
// reads it without echo, is the safe way. The password is never written.
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baseerr.h"
#include "boscatalog.h"
#include "db2connection.h"
#include "db2package.h"
#include "zuini.h"
#include "zumemory.h"
#include "zuscramble.h"

namespace {
const int kPasswordMax = 128;
const size_t kDsnMax = 127, kUserMax = 128;
// Seconds the connect and logon may take when the data source sets no
// LoginTimeout.
const long kLoginTimeoutDefault = 15;

void usage(FILE* out, const char* program) {
  fprintf(out, "USAGE:  %s <DSN> [-uid username] [-pwd password] [-output filename]\n", program);
}

// Sorts an argument into a switch number; anything that is no known switch, a misspelt one
// included, yields 1. db2CreatePackage takes such a word as the data source only in first place
// and otherwise ignores it.
int argParse(const char* arg) {
  if (!strcmp(arg, "-pwd")) return 2;
  if (!strcmp(arg, "-uid")) return 3;
  if (!strcmp(arg, "-help")) return 4;
  if (!strcmp(arg, "-output")) return 5;
  return 1;
}

// A text that is wiped when it goes.
struct Secret {
  std::string text;
  ~Secret() { wipe(); }
  void wipe() {
    // The characters are overwritten first because clear only resets the length and would leave
    // them in the buffer.
    for (char& c : text) c = 0;
    text.clear();
  }
};

// Reads one key of the data source from .odbc.ini; def comes back when the key isn't there. The
// buffer bounds a value to 1023 characters.
std::string key(const std::string& dsn, const char* name, const char* def) {
  char value[1024] = {};
  zuGetPrivateProfileString(dsn.c_str(), name, def, value, sizeof value, ".odbc.ini");
  return value;
}

// A stored secret: a leading 0xFF marks the hexadecimal text of a scrambled
// value. 0, or 1 when the text is not that form.
int unscramble(std::string* value) {
  // A value without the marker is plain text and is left as it stands, which counts as success. So
  // does an empty one.
  if (value->empty() || static_cast<unsigned char>((*value)[0]) != 0xFF) return 0;
  const std::string hex = value->substr(1);
  if (hex.size() % 2) return 1;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    // Both digits are checked before std::stoi sees them, since it throws on text it can't read
    // and would accept a sign or a leading blank. The pair "4A" gives the byte 74.
    if (!isxdigit(static_cast<unsigned char>(hex[i])) || !isxdigit(static_cast<unsigned char>(hex[i + 1]))) return 1;
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  decrypt(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size(), 3, static_cast<const unsigned char*>(nullptr));
  // The scrambled text is overwritten before the result replaces it. The assignment through c_str
  // ends the result at the first zero byte, and the working copy is then cleared as well.
  for (char& c : *value) c = 0;
  *value = bytes.c_str();
  for (char& c : bytes) c = 0;
  return 0;
}

// One line of at most max characters from in; false when none, or longer
// (*tooLong set, the line emptied).
bool readLine(FILE* in, std::string* line, size_t max, bool* tooLong) {
  *tooLong = false;
  line->clear();
  int c;
  while ((c = fgetc(in)) != EOF && c != '\n') {
    if (line->size() >= max) {
      // The rest of an overlong line is read and dropped, so that the next prompt doesn't take it
      // for its own answer.
      while ((c = fgetc(in)) != EOF && c != '\n') {
      }
      for (char& ch : *line) ch = 0;
      line->clear();
      *tooLong = true;
      return false;
    }
    line->push_back(static_cast<char>(c));
  }
  // Drops the carriage return of a line that ends in CR LF. It has already counted towards max.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  // An empty line that ends in a newline is still a line; a last line without a newline counts if
  // it holds something.
  return c != EOF || !line->empty();
}

// The password from the terminal, not echoed; false when it is longer
// than the limit.
bool readPassword(std::string* password) {
  fputs("Password: ", stdout);
  fflush(stdout);
  termios saved = {};
  // Input from a pipe or file has no echo to switch off, so the terminal settings are then left
  // alone and the password is read as a plain line.
  const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    // ECHONL is cleared too, so the user's Enter isn't shown either; the newline printed after the
    // read makes up for it.
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool tooLong = false;
  // The result is ignored on purpose of the contract above: end of input gives an empty password
  // and still returns true, and only a line over the limit is a failure.
  readLine(stdin, password, kPasswordMax, &tooLong);
  if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  fputc('\n', stdout);
  return !tooLong;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// True only if the whole text is a decimal number. An empty text leaves out untouched, but a text
// with other characters still stores what was read before them: "12x" gives false and 12. Callers
// that need a default after a failure must set it again.
bool number(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = strtol(text.c_str(), &end, 10);
  return end && *end == 0;
}
}  // namespace

// Returns 0 once the packages exist, even if the grant then fails; 1 for a usage or input error
// and for -help; -1 when initialization, a stored value, the connect or the creation fails.
int db2CreatePackage(int argc, char** argv) {
  DB2Package package;
  BaseErrorList local(nullptr);
  bosSetInstallDir(nullptr);
  int catalogueUses = 0;
  bosLoadResourceDLL("drdawire23", 0, nullptr, &catalogueUses);
  // Frees the message catalogue on every return. It keeps the address of the counter, which is
  // declared earlier and therefore outlives it.
  struct Catalogue {
    int* uses;
    ~Catalogue() { bosFreeResourceDLL(nullptr, uses); }
  } catalogue{&catalogueUses};
  if (!mdsPerTaskInit() || !mdsPerThreadInit()) {
    printf("Package creation failed!:  %s\n", DB2Package::getErrorMsg());
    return -1;
  }
  ZuErrorKeeper::setErrorList(&local);
  // Declared after the error list, so its destructor runs first and detaches the list from
  // ZuErrorKeeper before the list is gone. An earlier return, when the task or thread
  // initialization fails, doesn't reach it and ends no thread state.
  struct GiveUp {
    ~GiveUp() {
      ZuErrorKeeper::giveUpErrorList();
      mdsPerThreadTerm();
    }
  } giveUp;
  const char* program = argc > 0 && argv[0] ? argv[0] : "createPackage";
  if (argc < 2) {
    usage(stdout, program);
    return 1;
  }
  FILE* out = stdout;
  // Holds the address of out, not its value, so it closes whichever file was chosen last. Standard
  // output is only flushed.
  struct Close {
    FILE** f;
    ~Close() {
      fflush(stdout);
      if (*f && *f != stdout) fclose(*f);
    }
  } close{&out};
  // A first pass for -output alone, so that errors found in the other arguments already go to the
  // file, wherever the switch stands.
  for (int i = 1; i < argc; i++) {
    if (argParse(argv[i]) != 5) continue;
    if (i + 1 >= argc) {
      puts("File name not found after keyword -output on command line.");
      usage(stdout, program);
      return 1;
    }
    // Opened for appending, so the results of earlier runs stay. If the file can't be opened, the
    // command goes on with the output it had.
    FILE* f = fopen(argv[++i], "a");
    if (!f) {
      puts("File name not found after keyword -output on command line.");
      continue;
    }
    // With several -output switches the last file that opens wins, and the one before it is closed
    // here.
    if (out != stdout) fclose(out);
    out = f;
  }
  std::string dsn, user;
  Secret password;
  bool userGiven = false, passwordGiven = false;
  for (int i = 1; i < argc; i++) {
    switch (argParse(argv[i])) {
      case 1:
        // Only the first argument can name the data source. If a switch stands there, dsn stays
        // empty and the usage is shown after the loop.
        if (i == 1) {
          if (strlen(argv[i]) > kDsnMax) {
            fprintf(out, "The data source name exceeds the limit of %d characters.\n", static_cast<int>(kDsnMax));
            return 1;
          }
          dsn = argv[i];
        }
        break;
      case 3:
        if (i + 1 >= argc) {
          fputs("Username not found after keyword -uid on command line.\n", out);
          usage(out, program);
          return 1;
        }
        user = argv[++i];
        if (user.size() > kUserMax) {
          fprintf(out, "The user name exceeds the limit of %d characters.\n", static_cast<int>(kUserMax));
          return 1;
        }
        userGiven = true;
        break;
      case 2:
        if (i + 1 >= argc) {
          fputs("Password not found after keyword -pwd on command line.\n", out);
          fprintf(out, "USAGE:  %s <DSN> [-uid username] [-pwd password]\n", program);
          return 1;
        }
        if (strlen(argv[i + 1]) > static_cast<size_t>(kPasswordMax)) {
          fprintf(out, "Requested password exceeds compiled limit of %d.\n", kPasswordMax);
          return 1;
        }
        password.text = argv[++i];
        passwordGiven = true;
        break;
      case 4:
        usage(out, program);
        return 1;
      case 5:
        // Steps over the file name, which the first pass has already used.
        i++;
        break;
    }
  }
  if (dsn.empty()) {
    usage(out, program);
    return 1;
  }
  const std::string ip = key(dsn, "IpAddress", ""), port = key(dsn, "TcpPort", "");
  // The database name is found as connectInit finds it: Location first, then Database, in upper
  // case. The authentication key below also falls back to SecurityMechanism, here whenever it is
  // empty.
  std::string rdb = key(dsn, "Location", "");
  if (rdb.empty()) rdb = key(dsn, "Database", "");
  rdb = upper(rdb);
  std::string method = key(dsn, "AuthenticationMethod", "");
  if (method.empty()) method = key(dsn, "SecurityMechanism", "");
  if (userGiven) {
    printf("User Name: %s\n", user.c_str());
  } else if (!(user = key(dsn, "LogonID", "")).empty()) {
    printf("User Name: %s\n", user.c_str());
  } else {
    fputs("User Name: ", stdout);
    fflush(stdout);
    bool tooLong = false;
    readLine(stdin, &user, kUserMax, &tooLong);
    if (tooLong) {
      fprintf(out, "The user name exceeds the limit of %d characters.\n", static_cast<int>(kUserMax));
      return 1;
    }
  }
  int result = -1;
  // From here most failures are noted instead of returned, so that the code further down still
  // wipes the secrets and prints one closing message.
  bool failed = false;
  if (!passwordGiven) {
    password.text = key(dsn, "Password", "");
    // A stored password that can't be unscrambled fails the command; the user isn't asked for
    // another one instead.
    if (unscramble(&password.text)) failed = true;
    if (!password.text.empty()) {
      puts("Password: ********");
    } else if (!failed && !readPassword(&password.text)) {
      fprintf(out, "Requested password exceeds compiled limit of %d.\n", kPasswordMax);
      return 1;
    }
  } else {
    puts("Password: ********");
  }
  while (!password.text.empty() && password.text.back() == ' ') password.text.pop_back();
  printf("SecurityMechanism: '%s'\n", method.c_str());
  const uint16_t ccsid = getAppCodePageFromDSN(dsn.c_str());
  long trace = 0;
  number(key(dsn, "Trace", "0"), &trace);
  Secret trustPassword, keyStorePassword, keyPassword;
  const std::string trustStore = key(dsn, "TrustStore", ""), keyStore = key(dsn, "KeyStore", "");
  trustPassword.text = key(dsn, "TrustStorePassword", "");
  keyStorePassword.text = key(dsn, "KeyStorePassword", "");
  keyPassword.text = key(dsn, "KeyPassword", "");
  const std::string hostName = key(dsn, "HostNameInCertificate", ""), ssl = key(dsn, "SSLLibName", ""),
                    crypto = key(dsn, "CryptoLibName", "");
  // The driver checks the server's certificate by default; so does this.
  long validate = 1, encryption = 0;
  // The chain stops at the first failure, so later values may still be scrambled or at their
  // initial settings. That does no harm because failed also prevents the connect.
  if (failed || unscramble(&trustPassword.text) || unscramble(&keyStorePassword.text) ||
      unscramble(&keyPassword.text) || !number(key(dsn, "ValidateServerCertificate", "1"), &validate) ||
      !number(key(dsn, "EncryptionMethod", "0"), &encryption)) {
    failed = true;
  }
  // An empty key is passed on as null, meaning not set. The pointer leads into the string itself,
  // so the string has to live until the call that uses it is over.
  auto text = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  // A server that stops answering ends the command, not the caller's wait.
  long loginTimeout = kLoginTimeoutDefault, connectionTimeout = 0;
  // A value that is no number or is negative falls back to 15 seconds, which undoes anything
  // number stored before it failed. Zero is accepted as given.
  if (!number(key(dsn, "LoginTimeout", std::to_string(kLoginTimeoutDefault).c_str()), &loginTimeout) ||
      loginTimeout < 0)
    loginTimeout = kLoginTimeoutDefault;
  if (!number(key(dsn, "ConnectionTimeout", "0"), &connectionTimeout) || connectionTimeout < 0)
    connectionTimeout = 0;
  package.loginTimeoutSec = static_cast<uint32_t>(loginTimeout);
  package.connectionTimeoutSec = static_cast<uint32_t>(connectionTimeout);
  if (!failed &&
      package.connect(ip.c_str(), port.c_str(), rdb.c_str(), user.c_str(), password.text.c_str(), method.c_str(),
                      ccsid, static_cast<int32_t>(trace), text(trustStore), text(trustPassword.text), text(keyStore),
                      text(keyStorePassword.text), text(keyPassword.text), text(hostName), text(ssl), text(crypto),
                      static_cast<uint16_t>(encryption), static_cast<uint16_t>(validate)))
    failed = true;
  // Wiped as soon as the connect is over, whether it succeeded or not, so that these copies don't
  // stay in memory while the packages are created.
  password.wipe();
  trustPassword.wipe();
  keyStorePassword.wipe();
  keyPassword.wipe();
  if (!failed) {
    long sections = 200;
    number(key(dsn, "DynamicSections", "200"), &sections);
    const std::string collection = upper(key(dsn, "PackageCollection", "NULLID"));
    std::string prefix = key(dsn, "PackageNamePrefix", "KW");
    if (prefix.size() > 2) prefix.resize(2);
    const std::string owner = upper(key(dsn, "PackageOwner", ""));
    std::string alternate = key(dsn, "AlternateID", "");
    // Without an AlternateID the user name is used. LogonID is looked at again only for an empty
    // name, as after -uid "".
    if (alternate.empty()) alternate = !user.empty() ? user : key(dsn, "LogonID", "");
    fputs("Creating packages ...", stdout);
    fflush(stdout);
    // Brought into range before the narrowing cast, which would otherwise turn 70000 into 4464; it
    // becomes 65535 instead. Zero, a negative count and a text without a leading number give 1.
    // When the key is absent this command creates 200 sections, while a connection fills its pool
    // with 100.
    const uint16_t n = static_cast<uint16_t>(sections < 1 ? 1 : sections > 0xFFFF ? 0xFFFF : sections);
    if (package.create(n, collection.c_str(), alternate.c_str(), text(owner), "01", 1, prefix.c_str())) {
      // The second attempt differs only in the sixth argument. The errors of the first are
      // cleared, so that a message printed later belongs to the second.
      local.clear();
      if (package.create(n, collection.c_str(), alternate.c_str(), text(owner), "01", 0, prefix.c_str()))
        failed = true;
    }
    if (!failed) {
      long grant = 1;
      // Any number other than zero asks for the grant; a value that is no number skips it without
      // an error.
      if (number(key(dsn, "GrantExecute", "1"), &grant) && grant) {
        const std::string grantee = upper(key(dsn, "GrantAuthid", "PUBLIC"));
        // A failed grant undoes nothing: the packages remain, the message says so, and the command
        // still returns 0.
        if (package.grantPrivileges(grantee.c_str(), prefix.c_str())) {
          package.disconnect();
          fprintf(out, "Packages created successfully but GRANT EXECUTE failed!:  %s\n", DB2Package::getErrorMsg());
          return 0;
        }
      }
      package.disconnect();
      fputs("Packages created and bound.\n", out);
      result = 0;
    }
  }
  if (failed) fprintf(out, "Package creation failed!:  %s\n", DB2Package::getErrorMsg());
  return result;
}
