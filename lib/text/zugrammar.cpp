/*
 * Compiles grammar text into linked parse states that tell a parser, token by token, what to do
 * next. ZuGrammar::compile fixes the order: a Reader per entry turns the text into a ZuBNFElement
 * tree, bindNames ties names to productions, calculateFirst lists the tokens a production can
 * begin with, and createParseStates builds the states from the tree and those lists. A production
 * owns its tree, its token list and, through its top state, its states; transitions only point at
 * states, including those of other productions. Int results are 0 for success, and match follows
 * suit: 0 means the token fits.
 */
#include "zugrammar.h"

#include <cstring>

#include "zumemory.h"
#include "zustrcmp.h"

namespace {

// Brackets nested deeper than this are refused: the reader and the network
// builder recurse once per level.
const int kMaxNesting = 64;

uint32_t textLength(const unsigned char* t) { return t ? static_cast<uint32_t>(strlen(reinterpret_cast<const char*>(t))) : 0; }

bool sameExact(const unsigned char* a, const unsigned char* b) {
  return strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
}

// Also accepts '-', so it only suits text read while the lexer takes '-' inside words; isLowerWord
// is the test for a word read without that.
bool isNameText(const unsigned char* t) {
  if (!t || !*t) return false;
  for (; *t; t++)
    if (!((*t >= 'a' && *t <= 'z') || *t == '-')) return false;
  return true;
}
bool isLowerWord(const unsigned char* t) {
  if (!t || !*t) return false;
  for (; *t; t++)
    if (*t < 'a' || *t > 'z') return false;
  return true;
}

// The names that stand for token classes rather than productions.
int16_t specialName(const unsigned char* t) {
  // 0 means an ordinary name; term() and production() use the result as a truth value.
  const char* s = reinterpret_cast<const char*>(t);
  if (!strcmp(s, "alphanum")) return ZU_TOK_WORD;
  if (!strcmp(s, "number")) return ZU_TOK_NUMBER;
  if (!strcmp(s, "literal-quote-char")) return ZU_TOK_QUOTE;
  if (!strcmp(s, "literal-contents")) return ZU_TOK_LITERAL;
  return 0;
}

// Token numbers the lexer gives for the grammar's own punctuation; they have to agree with its
// numbering.
const int16_t kBar = 24, kOpenBrace = 26, kOpenBracket = 27, kCloseBrace = 28, kCloseBracket = 29, kColon = 30,
              kEquals = 23, kStar = 17, kPlus = 22, kTilde = 8, kBackslash = 25;

ZuBNFElement* newTerminal(int16_t number, const unsigned char* text, int literal) {
  ZuBNFElement* e = new ZuBNFElement;
  if (!e) return nullptr;
  e->tokenNumber = number;
  e->literal = literal;
  if (zuCopyText(&e->tokenText, text)) {
    delete e;
    return nullptr;
  }
  return e;
}

// Reads one production of grammar text.
class Reader {
 public:
  Reader(const unsigned char* text, zuCPType cp, ZuKeywordList* list) : lex(text, cp, list) {
    lex.setLiteralQuoteChars(0, 0, 0);
  }

  // Reads "name ::= alternatives". The lexer takes '-' as part of a word only while the name is
  // read, and the setting is put back even when the name is bad. A special name is refused as a
  // production name, because term() would turn every reference to it into a token class.
  int production(ZuProduction* p) {
    if (lex.setValidChars(nullptr, reinterpret_cast<const unsigned char*>("-"), nullptr)) return 1;
    int bad = next() || num != ZU_TOK_WORD || !isNameText(text) || specialName(text);
    if (!bad && zuCopyText(&p->name, text)) bad = 1;
    if (lex.setValidChars(nullptr, nullptr, nullptr) || bad) return 1;
    if (next() || num != kColon || next() || num != kColon || next() || num != kEquals) return 1;
    return alternatives(&p->compiled, ZU_TOK_END, 0);
  }

 private:
  int next() { return lex.nextToken(&num, &text); }

  // Alternatives separated by '|' up to and including `closer`.
  int alternatives(ZuBNFElement** first, int16_t closer, int depth) {
    for (;;) {
      ZuBNFElement* seq = nullptr;
      int bad = sequence(&seq, depth);
      // Attached before the result is checked: a sequence that failed halfway then belongs to the
      // production and is freed with it.
      if (seq) {
        if (*first)
          (*first)->addToAlternationEnd(seq);
        else
          *first = seq;
      }
      // sequence() gave its ending token back, so it is read again here. A bracket closed by the
      // wrong kind, as in "{ A ]", ends in the failure below.
      if (bad || next()) return 1;
      if (num == kBar) continue;
      return num == closer ? 0 : 1;
    }
  }

  // Reads elements up to a closer, a bar or the end, and leaves that token for alternatives(). An
  // empty sequence fails, so "A | | B" and "[ ]" are refused; something that may be absent has to
  // be written in square brackets.
  int sequence(ZuBNFElement** first, int depth) {
    int items = 0;
    for (;;) {
      if (next()) return 1;
      ZuBNFElement* e = nullptr;
      if (num == kOpenBrace || num == kOpenBracket) {
        // The outermost text has depth 0, so 64 brackets can be open at once and the 65th fails.
        if (depth >= kMaxNesting) return 1;
        int group = num == kOpenBrace;
        e = new ZuBNFElement;
        if (!e) return 1;
        e->bracket = group ? BracketGroup : BracketOptional;
        // Linked in before its contents are read, so that a failure inside the bracket leaves
        // nothing without an owner.
        append(first, e);
        if (alternatives(&e->contents, group ? kCloseBrace : kCloseBracket, depth + 1)) return 1;
        if (group) {
          // Only directly after '}' do '*' and '+' mean repetition. Anywhere else, after ']' too,
          // they reach term() and become ordinary terminals.
          if (next()) return 1;
          if (num == kStar)
            e->closure = ClosureZeroOrMore;
          else if (num == kPlus)
            e->closure = ClosureOneOrMore;
          else
            lex.backup();
        }
      } else if (num == kCloseBracket || num == kCloseBrace || num == kBar || num == ZU_TOK_END ||
                 num == ZU_TOK_UNTERMINATED) {
        lex.backup();
        return items ? 0 : 1;
      } else {
        e = term();
        if (!e) return 1;
        append(first, e);
      }
      items++;
    }
  }

  // Makes the element for the token in num and text; null means failure. Punctuation without a
  // role here, such as a lone '=', stands for itself.
  ZuBNFElement* term() {
    if (num == ZU_TOK_WORD) {
      if (!isLowerWord(text)) return nullptr;  // neither a keyword nor a name
      // A name may hold '-': read it again with '-' inside words.
      lex.backup();
      if (lex.setValidChars(nullptr, reinterpret_cast<const unsigned char*>("-"), nullptr)) return nullptr;
      int bad = next() || num != ZU_TOK_WORD || !isNameText(text);
      if (lex.setValidChars(nullptr, nullptr, nullptr) || bad) return nullptr;
      if (int16_t special = specialName(text)) return newTerminal(special, nullptr, 0);
      return newTerminal(ZU_TOK_WORD, text, 0);
    }
    // The backslash strips the next token of its role in the grammar: "\|" is a terminal bar, not
    // a separator.
    if (num == kBackslash) {
      if (next() || num == ZU_TOK_END) return nullptr;
      return newTerminal(num, text, 0);
    }
    // The next token becomes a word to be matched by its text, whatever number the lexer gave it.
    // The literal mark keeps bindNames from looking for a production of that name.
    if (num == kTilde) {
      if (next() || num == ZU_TOK_END) return nullptr;
      return newTerminal(ZU_TOK_WORD, text, 1);
    }
    return newTerminal(num, text, 0);
  }

  static void append(ZuBNFElement** first, ZuBNFElement* e) {
    if (*first)
      (*first)->addToSequentialEnd(e);
    else
      *first = e;
  }

  ZuLexer lex;
  // The token last read by next(). lex.backup() does not change these two, so they still show the
  // token that was given back.
  int16_t num = 0;
  const unsigned char* text = nullptr;
};

// Compares names exactly, unlike the words of parsed text, which match() compares without regard
// to case.
ZuProduction* findProduction(ZuProduction* list, const unsigned char* name) {
  for (ZuProduction* p = list; p; p = p->next)
    if (p->name && sameExact(p->name, name)) return p;
  return nullptr;
}

// Walks each alternative, its elements and their bracket contents. It needs the complete
// production list, since a production may name itself or a later one; a name without a production
// makes the compile fail.
int bindNames(ZuBNFElement* e, ZuProduction* list) {
  for (ZuBNFElement* alt = e; alt; alt = alt->nextAlternative)
    for (ZuBNFElement* x = alt; x; x = x->nextElement) {
      if (x->contents && bindNames(x->contents, list)) return 1;
      if (x->bracket == BracketNone && x->tokenNumber == ZU_TOK_WORD && x->tokenText && !x->literal &&
          x->tokenText[0] >= 'a' && x->tokenText[0] <= 'z') {
        x->nonTerminal = findProduction(list, x->tokenText);
        if (!x->nonTerminal) return 1;
      }
    }
  return 0;
}

ZuStateTransition* newTransition(ActionType action, int16_t number, const unsigned char* text, ZuParseState* next) {
  ZuStateTransition* t = new ZuStateTransition;
  if (!t) return nullptr;
  t->action = action;
  t->tokenType = number;
  t->nextParseState = next;
  if (t->setTokenString(text)) {
    delete t;
    return nullptr;
  }
  return t;
}

}  // namespace

// Replaces the text at *dst with a copy of src. The old block is freed first, so src must not
// point into it, and *dst must be null or a ramMalloc block. A null src leaves null and succeeds;
// a failed allocation leaves null too, with the old text gone.
int zuCopyText(unsigned char** dst, const unsigned char* src) {
  ramFree(*dst);
  *dst = nullptr;
  if (!src) return 0;
  uint32_t n = textLength(src);
  *dst = static_cast<unsigned char*>(ramMalloc(n + 1));
  if (!*dst) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(*dst, src, n + 1);
  return 0;
}

// ---- transitions and states ---------------------------------------------------

ZuStateTransition::~ZuStateTransition() {
  ramFree(tokenString);
  ZuStateTransition* n = nextTransition;
  nextTransition = nullptr;
  zuDeleteChain(n, &ZuStateTransition::nextTransition);
}

// Returns 0 when the token fits. A ZU_TOK_LITERAL transition takes any token. A ZU_TOK_QUOTE token
// fits a general quote transition, or the one for its own character: 9 for a backquote, 32 for a
// double quote, 33 for a single one. A word transition without text takes any word, one with text
// only that word in any case.
int ZuStateTransition::match(int16_t number, const unsigned char* text) const {
  if (tokenType == ZU_TOK_LITERAL) return 0;
  if (number == ZU_TOK_QUOTE) {
    if (tokenType == ZU_TOK_QUOTE) return 0;
    unsigned char q = text ? text[0] : 0;
    if ((tokenType == 9 && q == '`') || (tokenType == 32 && q == '"') || (tokenType == 33 && q == '\'')) return 0;
    return 1;
  }
  if (number != tokenType) return 1;
  if (number == ZU_TOK_WORD && tokenString) return text && strEqualCi(tokenString, text) ? 0 : 1;
  return 0;
}

void ZuStateTransition::addToListEnd(ZuStateTransition* t) {
  ZuStateTransition* last = this;
  while (last->nextTransition) last = last->nextTransition;
  last->nextTransition = t;
  t->prevTransition = last;
}

// Copies the transitions from this one to the end of the list; the copies lead to the same states
// as the originals. On failure the partial copy is freed and *copy is null.
int ZuStateTransition::copyList(ZuStateTransition** copy) const {
  *copy = nullptr;
  ZuStateTransition* tail = nullptr;
  for (const ZuStateTransition* t = this; t; t = t->nextTransition) {
    ZuStateTransition* c = newTransition(t->action, t->tokenType, t->tokenString, t->nextParseState);
    if (!c) {
      delete *copy;
      *copy = nullptr;
      return 1;
    }
    c->pushState = t->pushState;
    c->productionNumber = t->productionNumber;
    c->duplicate = t->duplicate;
    if (tail) {
      tail->nextTransition = c;
      c->prevTransition = tail;
    } else {
      *copy = c;
    }
    tail = c;
  }
  return 0;
}

// Appends to *list one jump to next for each token in this list, whatever action the original has.
// After a failure the jumps already added stay in *list and belong to the caller.
int ZuStateTransition::copyListOthers(ZuParseState* next, ZuStateTransition** list) const {
  for (const ZuStateTransition* t = this; t; t = t->nextTransition) {
    ZuStateTransition* j = newTransition(ActionJump, t->tokenType, t->tokenString, next);
    if (!j) return 1;
    if (*list)
      (*list)->addToListEnd(j);
    else
      *list = j;
  }
  return 0;
}

// Frees the states behind it in the chain too, so deleting a production's top state frees all
// states made for that production by newState.
ZuParseState::~ZuParseState() {
  delete transitions;
  delete othersTransition;
  ZuParseState* s = chainNext;
  chainNext = nullptr;
  zuDeleteChain(s, &ZuParseState::chainNext);
}

int ZuParseState::nextState(int16_t number, const unsigned char* text, ZuStateTransition** transition,
                            int alternative) const {
  *transition = nullptr;
  // alternative counts the fitting transitions to pass over, with othersTransition as the last
  // candidate. With two fitting transitions and an others transition, 0 and 1 give the two in list
  // order, 2 gives the others transition, and 3 returns 1.
  int skip = alternative;
  for (ZuStateTransition* t = transitions; t; t = t->nextTransition) {
    if (t->match(number, text)) continue;
    if (skip == 0) {
      *transition = t;
      return 0;
    }
    skip--;
  }
  if (othersTransition && skip == 0) {
    *transition = othersTransition;
    return 0;
  }
  return 1;
}

void ZuParseState::addTransition(ZuStateTransition* t) {
  // Two transitions that take one token make the parser keep a way back.
  // Checked both ways: a text-less word accepts a word with text, not
  // the other way round, and either order needs the way back.
  for (ZuStateTransition* e = transitions; e; e = e->nextTransition)
    if (!e->match(t->tokenType, t->tokenString) || !t->match(e->tokenType, e->tokenString))
      e->duplicate = t->duplicate = 1;
  if (transitions)
    transitions->addToListEnd(t);
  else
    transitions = t;
}

void ZuParseState::setOthersState(ZuStateTransition* t) {
  delete othersTransition;
  othersTransition = t;
}

void ZuParseState::addToListEnd(ZuParseState* s) {
  ZuParseState* last = this;
  while (last->chainNext) last = last->chainNext;
  last->chainNext = s;
  s->chainPrev = last;
}

// The new state belongs to top's chain from the start, so callers that fail later need not free
// it.
ZuParseState* ZuParseState::newState(ZuParseState* top) {
  ZuParseState* s = new ZuParseState;
  if (!s) return nullptr;
  // Right behind the top state: the chain only records ownership.
  s->chainNext = top->chainNext;
  if (s->chainNext) s->chainNext->chainPrev = s;
  top->chainNext = s;
  s->chainPrev = top;
  return s;
}

// A state whose only way on is to pop, whatever token comes. It serves as the target of a shift or
// push that ends a production.
ZuParseState* ZuParseState::finalState(ZuParseState* top) {
  ZuParseState* s = newState(top);
  if (!s) return nullptr;
  ZuStateTransition* pop = newTransition(ActionPop, 0, nullptr, nullptr);
  if (!pop) return nullptr;
  s->setOthersState(pop);
  return s;
}

// Turns this state into the entry of a bracket or of a whole production. Each alternative gets its
// own start state, and this state gets a jump to it for each token it can begin with. For "[A] B |
// C" it jumps on A to the first start state, on B to the state behind the optional part, and on C
// to the second start state. A null next means the production ends here, so leaving is a pop
// instead of a jump.
int ZuParseState::processTopLevel(ZuParseState* top, ZuBNFElement* alternatives, ZuParseState* next, int required,
                                  int repeat) {
  if (!required) {
    ZuStateTransition* skip = newTransition(next ? ActionJump : ActionPop, 0, nullptr, next);
    if (!skip) return 1;
    setOthersState(skip);
  }
  ZuParseState* target = next;
  ZuParseState* loop = nullptr;
  // For '*' the body leads back to this state, whose others transition is the way out. For '+'
  // that exit must not exist before the first round, so the body leads to a separate loop state
  // that has it.
  if (repeat) {
    if (required) {
      loop = newState(top);
      if (!loop) return 1;
      target = loop;
    } else {
      target = this;
    }
  }
  for (ZuBNFElement* alt = alternatives; alt; alt = alt->nextAlternative) {
    ZuParseState* x = newState(top);
    if (!x || x->processAlternation(top, alt, target)) return 1;
    // Dispatch on the first token; an alternative that may begin by
    // skipping a part also starts with the tokens after it.
    ZuParseState* st = x;
    for (int steps = 0; st && st != this && steps < 4096; steps++) {
      for (ZuStateTransition* t = st->transitions; t; t = t->nextTransition) {
        ZuStateTransition* j = newTransition(ActionJump, t->tokenType, t->tokenString, st);
        if (!j) return 1;
        addTransition(j);
      }
      // An others jump marks a part that can be skipped, so the tokens of the state behind it can
      // begin the alternative too. The walk stops at a pop, on coming back to x or to this state,
      // or after 4096 steps, which bounds any other cycle.
      ZuStateTransition* d = st->othersTransition;
      if (!d || d->action != ActionJump || d->nextParseState == x) break;
      st = d->nextParseState;
    }
  }
  // Copied only now, because the transitions of this state are complete only after the last
  // alternative. The loop state starts another round on the same tokens and leaves on any other.
  if (loop) {
    if (transitions && transitions->copyList(&loop->transitions)) return 1;
    ZuStateTransition* out = newTransition(next ? ActionJump : ActionPop, 0, nullptr, next);
    if (!out) return 1;
    loop->setOthersState(out);
  }
  return 0;
}

// Puts a new state between each pair of neighbours: A B C runs from this state through two new
// ones to target. Only the last element sees target, and thus a possible null.
int ZuParseState::processAlternation(ZuParseState* top, ZuBNFElement* sequence, ZuParseState* target) {
  ZuParseState* cur = this;
  for (ZuBNFElement* e = sequence; e; e = e->nextElement) {
    ZuParseState* after = e->nextElement ? newState(top) : target;
    if (e->nextElement && !after) return 1;
    if (cur->processSequentialElement(top, e, after)) return 1;
    cur = after;
  }
  return 0;
}

int ZuParseState::processSequentialElement(ZuParseState* top, ZuBNFElement* element, ZuParseState* next) {
  if (element->bracket == BracketOptional) return processTopLevel(top, element->contents, next, 0, 0);
  // '*' gives required 0 and repeat 1, '+' gives 1 and 1, a plain group 1 and 0.
  if (element->bracket == BracketGroup)
    return processTopLevel(top, element->contents, next, element->closure != ClosureZeroOrMore,
                           element->closure != ClosureOnce);
  // A shift or push needs a real state to go on to, so the end of a production gets a pop state
  // here. The bracket cases above pass the null on instead.
  ZuParseState* target = next ? next : finalState(top);
  if (!target) return 1;
  if (ZuProduction* q = element->nonTerminal) {
    // One push for each token q can begin with, which is why the FIRST lists of all productions
    // must exist before any states are built. The push enters q's top state and records in
    // pushState where this production goes on afterwards.
    for (ZuTokenNode* n = q->first; n; n = n->next) {
      ZuStateTransition* t = newTransition(ActionPush, n->tokenType, n->tokenText, q->top);
      if (!t) return 1;
      t->pushState = target;
      t->productionNumber = q->number;
      addTransition(t);
    }
    return 0;
  }
  ZuStateTransition* t = newTransition(ActionShift, element->tokenNumber, element->tokenText, target);
  if (!t) return 1;
  addTransition(t);
  return 0;
}

// ---- elements, token lists, productions ------------------------------------------

ZuBNFElement::~ZuBNFElement() {
  ramFree(tokenText);
  delete contents;
  ZuBNFElement* n = nextElement;
  nextElement = nullptr;
  zuDeleteChain(n, &ZuBNFElement::nextElement);
  ZuBNFElement* a = nextAlternative;
  nextAlternative = nullptr;
  zuDeleteChain(a, &ZuBNFElement::nextAlternative);
}

void ZuBNFElement::addToSequentialEnd(ZuBNFElement* e) {
  ZuBNFElement* last = this;
  while (last->nextElement) last = last->nextElement;
  last->nextElement = e;
  e->prevElement = last;
}

void ZuBNFElement::addToAlternationEnd(ZuBNFElement* e) {
  ZuBNFElement* last = this;
  while (last->nextAlternative) last = last->nextAlternative;
  last->nextAlternative = e;
  e->prevAlternative = last;
}

ZuTokenNode::~ZuTokenNode() {
  ramFree(tokenText);
  ZuTokenNode* n = next;
  next = nullptr;
  zuDeleteChain(n, &ZuTokenNode::next);
}

// Adds a token unless the list already covers it. A word entry without text covers every word, and
// words differing only in case count as one. A word without text added after "abc" gets its own
// node, and both stay.
int ZuTokenNode::addToList(ZuTokenNode** list, int16_t number, const unsigned char* text) {
  ZuTokenNode** tail = list;
  for (ZuTokenNode* n = *list; n; n = n->next) {
    if (n->tokenType == number) {
      if (number != ZU_TOK_WORD || !n->tokenText) return 0;
      if (text && strEqualCi(n->tokenText, text)) return 0;
    }
    tail = &n->next;
  }
  ZuTokenNode* node = new ZuTokenNode;
  if (!node) return 1;
  node->tokenType = number;
  if (number == ZU_TOK_WORD || text) {
    if (zuCopyText(&node->tokenText, text)) {
      delete node;
      return 1;
    }
  }
  *tail = node;
  return 0;
}

int ZuTokenNode::addToList(ZuTokenNode** list, const ZuTokenNode* other) {
  for (const ZuTokenNode* n = other; n; n = n->next)
    if (addToList(list, n->tokenType, n->tokenText)) return 1;
  return 0;
}

ZuProduction::~ZuProduction() {
  ramFree(name);
  delete compiled;
  delete first;
  delete top;
  ZuProduction* n = next;
  next = nullptr;
  zuDeleteChain(n, &ZuProduction::next);
}

void ZuProduction::addToEnd(ZuProduction* p) {
  ZuProduction* last = this;
  while (last->next) last = last->next;
  last->next = p;
}

// Adds to first the tokens the sequence from e can begin with. Parts that may be absent let the
// next element count as well: "[A] {B}* C" gives A, B and C, while "{B}+ C" gives only B.
int ZuProduction::firstOfSequence(const ZuBNFElement* e) {
  if (!e) return 0;
  if (e->bracket != BracketNone) {
    for (const ZuBNFElement* alt = e->contents; alt; alt = alt->nextAlternative)
      if (firstOfSequence(alt)) return 1;
    if (e->bracket == BracketOptional || e->closure == ClosureZeroOrMore) return firstOfSequence(e->nextElement);
    return 0;
  }
  if (ZuProduction* q = e->nonTerminal) {
    // Tested before q->first is used, because the list of a production still being worked out may
    // be only partly filled.
    if (q->inProgress) return 1;  // begins with itself: no FIRST list exists
    if (!q->first && q->calculateFirst()) return 1;
    return ZuTokenNode::addToList(&first, q->first);
  }
  return ZuTokenNode::addToList(&first, e->tokenNumber, e->tokenText);
}

// Works out the list once; later calls return at once if it holds anything. inProgress catches a
// production that reaches itself before any token, directly or through others, as in "a ::= a X",
// which would otherwise recurse without end.
int ZuProduction::calculateFirst() {
  if (first) return 0;
  if (inProgress) return 1;
  inProgress = 1;
  int bad = 0;
  for (const ZuBNFElement* alt = compiled; alt && !bad; alt = alt->nextAlternative) bad = firstOfSequence(alt);
  inProgress = 0;
  return bad;
}

int ZuProduction::createParseStates() {
  if (!top) return 1;
  return top->processTopLevel(top, compiled, nullptr, 1, 0);
}

// Searches from this production onwards, so call it on the head of the list to cover them all.
const unsigned char* ZuProduction::numberToName(uint16_t n) const {
  for (const ZuProduction* p = this; p; p = p->next)
    if (p->number == n) return p->name;
  return nullptr;
}

// ---- grammar --------------------------------------------------------------------

ZuGrammar::ZuGrammar(const unsigned char* text, ZuKeywordList* list, zuCPType codePageType)
    : cpType(codePageType), keywords(list) {
  // A constructor cannot return the result; the compiled member tells whether the grammar is
  // usable.
  compile(text);
}

ZuGrammar::ZuGrammar(const resourceElement* elements, uint32_t count, ZuKeywordList* list, zuCPType codePageType)
    : cpType(codePageType), keywords(list) {
  unsigned char* text = zuPackResourceElements(elements, count, nullptr);
  if (text) compile(text);
  // The packed text can go at once, since the productions keep their own copies of names and token
  // texts.
  ramFree(text);
}

// The keyword list is not deleted; it stays with the caller.
ZuGrammar::~ZuGrammar() {
  delete productions;
  ramFree(goalName);
}

// Entries lie back to back: text, a zero byte, then the production number in two bytes. For "a ::=
// X" (7 bytes) the number is at offset 8 and the next entry at 10. An entry that starts with a
// zero byte ends the list.
int ZuGrammar::compileEntries(const unsigned char* text) {
  ZuProduction* tail = nullptr;
  for (const unsigned char* p = text; *p;) {
    uint32_t n = textLength(p);
    ZuProduction* prod = new ZuProduction;
    if (!prod) return 1;
    // Each top state exists before any states are built, so a push can point to a production whose
    // own states come later.
    prod->top = new ZuParseState;
    Reader reader(p, cpType, keywords);
    if (!prod->top || reader.production(prod)) {
      delete prod;
      return 1;
    }
    // Copied bytewise because the number can lie at an odd address.
    memcpy(&prod->number, p + n + 1, 2);
    if (tail)
      tail->next = prod;
    else
      productions = prod;
    tail = prod;
    p += n + 3;
  }
  for (ZuProduction* p = productions; p; p = p->next)
    if (bindNames(p->compiled, productions)) return 1;
  return 0;
}

// Drops the previous result first, so after a failure compiled is 0 and goal is null. The FIRST
// lists and the states take two separate passes, because a state may need the list of a production
// further down.
int ZuGrammar::compile(const unsigned char* text) {
  compiled = 0;
  delete productions;
  productions = goal = nullptr;
  if (!text || !*text) return 1;
  // Case has to count while the grammar is read: a lower-case word is a production name, and must
  // not be taken for a keyword that differs only in case.
  if (keywords) keywords->setCaseSensitiveCompare(1);
  if (compileEntries(text)) return 1;
  if (keywords) keywords->setCaseSensitiveCompare(0);
  for (ZuProduction* p = productions; p; p = p->next)
    if (p->calculateFirst()) return 1;
  for (ZuProduction* p = productions; p; p = p->next)
    if (p->createParseStates()) return 1;
  if (findGoal()) return 1;
  compiled = 1;
  return 0;
}

int ZuGrammar::findGoal() {
  static const unsigned char kGoal[] = "goal";
  goal = findProduction(productions, goalName ? goalName : kGoal);
  return goal ? 0 : 1;
}

int ZuGrammar::getParseTable(ZuProduction** production) const {
  *production = goal;
  return goal ? 0 : 1;
}

// An unknown name changes nothing. The name is kept as well as the pointer, so that a later
// compile, which replaces all productions, looks for the same goal again. Since the old goalName
// is freed before the copy, name must not point to it.
int ZuGrammar::changeGoal(const unsigned char* name) {
  if (!name) return 1;
  ZuProduction* p = findProduction(productions, name);
  if (!p) return 1;
  if (zuCopyText(&goalName, name)) return 1;
  goal = p;
  return 0;
}
