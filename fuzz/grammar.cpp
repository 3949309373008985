// The grammar engine: a grammar text compiled, then a text parsed with it.
//
// Input: byte 0 holds options: bit 0 no quote characters while parsing,
// bit 1 the second production as the goal. Then the grammar, one production
// a line (numbered 1000, 1001, ...), up to a line holding only "%%"; the rest
// is the text to parse. Keywords SELECT 100, FROM 101, WHERE 102.
//
// Checks: compiling ends (compiled or not) and a compiled grammar parses or
// refuses the text; the same text parses the same way twice; the leaves of a
// tree are the text's tokens: each leaf's text occurs in the text after the
// leaf before it, and only words take an empty text (an empty literal).
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "zuparser.h"

namespace {

std::string table(const std::vector<std::string>& texts, uint16_t base) {
  std::string t;
  for (size_t i = 0; i < texts.size(); i++) {
    if (texts[i].empty() || texts[i].find('\0') != std::string::npos) continue;
    uint16_t n = static_cast<uint16_t>(base + i);
    t += texts[i];
    t += '\0';
    t.append(reinterpret_cast<const char*>(&n), 2);
  }
  t += '\0';
  return t;
}

void leaves(const ZuReduction* r, std::vector<const ZuReduction*>* out) {
  // Iterative walk: trees can be as deep as the text is long.
  std::vector<const ZuReduction*> todo;
  for (; r; r = r->next) todo.push_back(r);
  std::vector<const ZuReduction*> order;
  while (!todo.empty()) {
    const ZuReduction* n = todo.back();
    todo.pop_back();
    if (n->isTerminal && !n->child) out->push_back(n);
    std::vector<const ZuReduction*> kids;
    for (const ZuReduction* k = n->child; k; k = k->next) kids.push_back(k);
    for (size_t i = kids.size(); i-- > 0;) todo.push_back(kids[i]);
  }
}

std::string leafDump(const ZuReduction* tree) {
  std::vector<const ZuReduction*> ls;
  leaves(tree, &ls);
  std::string s;
  for (const ZuReduction* l : ls)
    s += std::to_string(l->number) + ":" + (l->text ? reinterpret_cast<const char*>(l->text) : "") + " ";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  std::vector<std::string> productions;
  while (!in.empty()) {
    std::string line = in.line();
    if (line == "%%") break;
    productions.push_back(line);
    if (productions.size() > 64) break;
  }
  std::string text = in.rest();
  text = text.substr(0, strnlen(text.c_str(), text.size()));

  static const std::string keywords = table({"SELECT", "FROM", "WHERE"}, 100);
  std::string grammar = table(productions, 1000);
  ZuParser parser(reinterpret_cast<const unsigned char*>(grammar.data()),
                  reinterpret_cast<const unsigned char*>(keywords.data()));
  if (!parser.compiled) return 0;
  if (options & 1) parser.setLiteralQuoteChars(0, 0, 0);
  if ((options & 2) && parser.grammar->productions && parser.grammar->productions->next)
    parser.changeGoal(parser.grammar->productions->next->name);

  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.c_str());
  ZuReduction* tree = nullptr;
  int rc = parser.parse(t, &tree);
  FUZZ_CHECK(rc == 0 || rc == 1, "parse gave " + std::to_string(rc));
  std::string first = rc == 0 && tree ? leafDump(tree) : "";
  if (rc == 0 && tree) {
    std::vector<const ZuReduction*> ls;
    leaves(tree, &ls);
    size_t at = 0;
    for (const ZuReduction* l : ls) {
      std::string lt = l->text ? reinterpret_cast<const char*>(l->text) : "";
      if (lt.empty()) {
        FUZZ_CHECK(l->number == ZU_TOK_WORD || l->number == ZU_TOK_LITERAL,
                   "empty leaf " + std::to_string(l->number) + " in " + fuzz::show(text));
        continue;
      }
      size_t found = text.find(lt, at);
      FUZZ_CHECK(found != std::string::npos,
                 "leaf '" + fuzz::show(lt) + "' not after offset " + std::to_string(at) + " of " + fuzz::show(text));
      at = found + lt.size();
    }
  }
  delete tree;

  ZuReduction* again = nullptr;
  int rc2 = parser.parse(t, &again);
  FUZZ_CHECK(rc2 == rc, "second parse gave " + std::to_string(rc2) + " after " + std::to_string(rc));
  FUZZ_CHECK((rc2 == 0 && again ? leafDump(again) : "") == first, "second parse built another tree");
  delete again;
  return 0;
}
