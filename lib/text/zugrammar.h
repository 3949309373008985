// Grammar engine: a BNF notation compiled into a network of parse states,
// one small network per production.
//
// Rules for grammar authors: productions are numbered from 1000 up and
// keywords from 42 to 999 (the parse tree counts 1-999 as terminals); no
// production may begin with itself, directly or through others; and a name
// that can produce nothing adds no following tokens to a FIRST list, so it
// must not begin a sequence.
#pragma once
#include "zulexer.h"
#include "zuobject.h"

enum BracketType { BracketNone = 0, BracketOptional = 1, BracketGroup = 2 };
enum ClosureType { ClosureOnce = 0, ClosureZeroOrMore = 1, ClosureOneOrMore = 2 };
enum ActionType { ActionPush = 0, ActionPop = 1, ActionShift = 2, ActionJump = 3, ActionAccept = 4 };

class ZuBNFElement;
class ZuParseState;
class ZuProduction;

// Owned NUL-terminated copy (null for null), or a failure posted as the memory error.
int zuCopyText(unsigned char** dst, const unsigned char* src);

// Deletes first and the objects after it along link one at a time, so that a
// long chain frees without recursion.
template <class T>
void zuDeleteChain(T* first, T* T::*link) {
  while (first) {
    T* after = first->*link;
    first->*link = nullptr;
    delete first;
    first = after;
  }
}

class ZuStateTransition : public ZuObject {
 public:
  ZuStateTransition() = default;
  ~ZuStateTransition() override;
  ZuStateTransition(const ZuStateTransition&) = delete;
  ZuStateTransition& operator=(const ZuStateTransition&) = delete;

  int setTokenString(const unsigned char* text) { return zuCopyText(&tokenString, text); }
  // 0 when this transition accepts the token.
  int match(int16_t number, const unsigned char* text) const;
  void addToListEnd(ZuStateTransition* t);
  int copyList(ZuStateTransition** copy) const;
  int copyListOthers(ZuParseState* next, ZuStateTransition** list) const;
  ZuStateTransition* getNextTransition() const { return nextTransition; }

  int16_t tokenType = 0;
  unsigned char* tokenString = nullptr;
  ZuParseState* nextParseState = nullptr;
  ActionType action = ActionJump;
  ZuParseState* pushState = nullptr;
  uint16_t productionNumber = 0;
  int duplicate = 0;
  ZuStateTransition* prevTransition = nullptr;
  ZuStateTransition* nextTransition = nullptr;  // owned
};

class ZuParseState : public ZuObject {
 public:
  ZuParseState() = default;
  ~ZuParseState() override;
  ZuParseState(const ZuParseState&) = delete;
  ZuParseState& operator=(const ZuParseState&) = delete;

  // The transition for a token after skipping `alternative` accepting ones;
  // the default transition is the last alternative. 0 found, 1 none.
  int nextState(int16_t number, const unsigned char* text, ZuStateTransition** transition, int alternative) const;
  void addTransition(ZuStateTransition* t);
  ZuStateTransition* getTransitionList() const { return transitions; }
  void setOthersState(ZuStateTransition* t);
  ZuStateTransition* getOthersState() const { return othersTransition; }
  ZuParseState* getNextState() const { return chainNext; }
  void addToListEnd(ZuParseState* s);

  // Network construction; `top` is the production's top state, which owns
  // every state made for it.
  int processTopLevel(ZuParseState* top, ZuBNFElement* alternatives, ZuParseState* next, int required, int repeat);
  int processAlternation(ZuParseState* top, ZuBNFElement* sequence, ZuParseState* target);
  int processSequentialElement(ZuParseState* top, ZuBNFElement* element, ZuParseState* next);

  ZuStateTransition* transitions = nullptr;  // owned
  ZuParseState* chainNext = nullptr;         // owned by the top state
  ZuParseState* chainPrev = nullptr;
  ZuStateTransition* othersTransition = nullptr;  // owned

 private:
  ZuParseState* newState(ZuParseState* top);
  ZuParseState* finalState(ZuParseState* top);
};

class ZuBNFElement : public ZuObject {
 public:
  ZuBNFElement() = default;
  ~ZuBNFElement() override;
  ZuBNFElement(const ZuBNFElement&) = delete;
  ZuBNFElement& operator=(const ZuBNFElement&) = delete;

  void addToSequentialEnd(ZuBNFElement* e);
  void addToAlternationEnd(ZuBNFElement* e);

  BracketType bracket = BracketNone;
  ClosureType closure = ClosureOnce;
  int16_t tokenNumber = 0;
  int literal = 0;
  unsigned char* tokenText = nullptr;  // owned; null accepts any text
  ZuBNFElement* prevAlternative = nullptr;
  ZuBNFElement* nextAlternative = nullptr;  // owned
  ZuBNFElement* prevElement = nullptr;
  ZuBNFElement* nextElement = nullptr;  // owned
  ZuBNFElement* contents = nullptr;     // owned
  ZuBNFElement* enclosing = nullptr;
  ZuProduction* nonTerminal = nullptr;
};

class ZuTokenNode : public ZuObject {
 public:
  ZuTokenNode() = default;
  ~ZuTokenNode() override;
  ZuTokenNode(const ZuTokenNode&) = delete;
  ZuTokenNode& operator=(const ZuTokenNode&) = delete;

  // Appends a copy unless the list already covers the token: words by their
  // text (a text-less word covers all), other tokens by number.
  static int addToList(ZuTokenNode** list, int16_t number, const unsigned char* text);
  static int addToList(ZuTokenNode** list, const ZuTokenNode* other);
  ZuTokenNode* nextNode() const { return next; }
  int16_t getTokenType() const { return tokenType; }
  const unsigned char* getTokenStringPtr() const { return tokenText; }

  int16_t tokenType = 0;
  unsigned char* tokenText = nullptr;
  ZuTokenNode* next = nullptr;  // owned
};

class ZuProduction : public ZuObject {
 public:
  ZuProduction() = default;
  ~ZuProduction() override;
  ZuProduction(const ZuProduction&) = delete;
  ZuProduction& operator=(const ZuProduction&) = delete;

  const unsigned char* getName() const { return name; }
  uint16_t getNumber() const { return number; }
  ZuBNFElement* getCompiledProduction() const { return compiled; }
  ZuTokenNode* getFirstList() const { return first; }
  ZuProduction* getNextProduction() const { return next; }
  ZuParseState* getParseTop() const { return top; }
  void addToEnd(ZuProduction* p);
  // 0 done; 1 on failure, also for a production that begins with itself.
  int calculateFirst();
  int firstListIsNull() const { return first == nullptr; }
  int createParseStates();
  const unsigned char* numberToName(uint16_t n) const;

  unsigned char* name = nullptr;
  uint16_t number = 0;
  ZuBNFElement* compiled = nullptr;  // owned
  ZuTokenNode* first = nullptr;      // owned
  ZuProduction* next = nullptr;      // owned
  ZuParseState* top = nullptr;       // owned
  int inProgress = 0;

 private:
  int firstOfSequence(const ZuBNFElement* e);
};

class ZuGrammar : public ZuObject {
 public:
  ZuGrammar() = default;
  ZuGrammar(const unsigned char* text, ZuKeywordList* list) : ZuGrammar(text, list, zuCPLocale) {}
  ZuGrammar(const unsigned char* text, ZuKeywordList* list, zuCPType codePageType);
  ZuGrammar(const resourceElement* elements, uint32_t count, ZuKeywordList* list)
      : ZuGrammar(elements, count, list, zuCPLocale) {}
  ZuGrammar(const resourceElement* elements, uint32_t count, ZuKeywordList* list, zuCPType codePageType);
  ~ZuGrammar() override;
  ZuGrammar(const ZuGrammar&) = delete;
  ZuGrammar& operator=(const ZuGrammar&) = delete;

  int compile(const unsigned char* text);
  int getParseTable(ZuProduction** production) const;
  int changeGoal(const unsigned char* goalName);
  void freeGrammar() {}

  int compiled = 0;
  zuCPType cpType = zuCPLocale;
  ZuProduction* productions = nullptr;  // owned
  ZuProduction* goal = nullptr;
  unsigned char* goalName = nullptr;  // owned; null means "goal"
  ZuKeywordList* keywords = nullptr;

 private:
  int compileEntries(const unsigned char* text);
  int findGoal();
};
