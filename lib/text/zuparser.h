// Backtracking parser over a compiled grammar and the parse tree it builds.
// An ambiguous region is first parsed without building nodes; once the frame
// of the last pending choice completes, the parser goes back to that choice
// and parses the region again, now building the tree.
#pragma once
#include "zugrammar.h"

class ZuReduction : public ZuObject {
 public:
  ZuReduction() = default;
  ZuReduction(uint16_t number, const unsigned char* text);
  ~ZuReduction() override;
  ZuReduction(const ZuReduction&) = delete;
  ZuReduction& operator=(const ZuReduction&) = delete;

  int setString(const unsigned char* t) { return zuCopyText(&text, t); }
  ZuReduction* getChild() const { return child; }
  ZuReduction* getNextSibling() const { return next; }
  ZuReduction* getNextReduction() const { return next; }
  ZuReduction* getPrevSibling() const { return prev; }
  ZuReduction* getParent() const { return parent; }
  ZuReduction* getGoal();
  // Appends at the end of the children; null is ignored.
  void addChild(ZuReduction* node);
  int terminal() const { return isTerminal; }
  void setTerminal(int flag) { isTerminal = flag; }
  uint16_t reductNumber() const { return number; }
  void setReductNumber(uint16_t n) {
    number = n;
    if (n <= 999) isTerminal = 1;
  }
  const unsigned char* getString() const { return text; }

  int isTerminal = 0;
  uint16_t number = 0;
  unsigned char* text = nullptr;  // owned
  ZuReduction* parent = nullptr;
  ZuReduction* child = nullptr;  // owned, with its later siblings
  ZuReduction* next = nullptr;
  ZuReduction* prev = nullptr;
};

// One frame per production being parsed.
class ZuParseStackNode : public ZuObject {
 public:
  ZuParseStackNode() = default;
  ZuParseStackNode(ZuParseState* ret, uint16_t n, ZuReduction* partial)
      : returnState(ret), productionNumber(n), partialReduction(partial) {}
  ~ZuParseStackNode() override;
  ZuParseStackNode(const ZuParseStackNode&) = delete;
  ZuParseStackNode& operator=(const ZuParseStackNode&) = delete;

  ZuParseStackNode* getNextNode() const { return next; }
  ZuParseState* getParseState() const { return returnState; }
  uint16_t getReduction() const { return productionNumber; }
  ZuReduction* getPartialReduction() const { return partialReduction; }
  ZuParseStackNode* getNodeBefore(ZuParseStackNode* node);

  ZuParseState* returnState = nullptr;
  uint16_t productionNumber = 0;
  ZuReduction* partialReduction = nullptr;  // owned
  ZuParseStackNode* next = nullptr;         // owned: deleting the top deletes the stack
};

// A choice between transitions that take the same token.
class ZuBacktrackPosition : public ZuObject {
 public:
  ZuBacktrackPosition() = default;
  ~ZuBacktrackPosition() override;
  ZuBacktrackPosition(const ZuBacktrackPosition&) = delete;
  ZuBacktrackPosition& operator=(const ZuBacktrackPosition&) = delete;

  ZuLexerPosition position;
  ZuParseStackNode* stackNode = nullptr;
  ZuParseState* parseState = nullptr;
  ZuReduction* reduction = nullptr;
  int16_t tokenNumber = 0;
  unsigned char* tokenText = nullptr;  // owned
  uint16_t alternative = 0;
  ZuBacktrackPosition* next = nullptr;  // the next older point; owned
};

class ZuParser : public ZuObject {
 public:
  ZuParser() = default;
  ZuParser(const unsigned char* grammarText, const unsigned char* keywordText, zuCPType cp = zuCPLocale) {
    init(grammarText, keywordText, cp);
  }
  ZuParser(const resourceElement* grammar, uint32_t grammarCount, const resourceElement* keywordTable,
           uint32_t keywordCount, zuCPType cp = zuCPLocale) {
    init(grammar, grammarCount, keywordTable, keywordCount, cp);
  }
  ~ZuParser() override;
  ZuParser(const ZuParser&) = delete;
  ZuParser& operator=(const ZuParser&) = delete;

  int init(const unsigned char* grammarText, const unsigned char* keywordText, zuCPType cp = zuCPLocale);
  int init(const resourceElement* grammar, uint32_t grammarCount, const resourceElement* keywordTable,
           uint32_t keywordCount, zuCPType cp = zuCPLocale);
  int parse(const unsigned char* text, ZuReduction** tree, zuCPType cp = zuCPLocale);
  void setLiteralQuoteChars(unsigned short first, unsigned short second, unsigned short third);
  int setValidFirstChars(const unsigned char* t) { return zuCopyText(&firstChars, t); }
  int setValidMiddleChars(const unsigned char* t) { return zuCopyText(&middleChars, t); }
  int setValidChars(const unsigned char* t) { return zuCopyText(&bothChars, t); }
  int changeGoal(const unsigned char* name) { return grammar ? grammar->changeGoal(name) : 1; }

  // A node for a completed production, given the first of its children.
  virtual ZuReduction* ReductProc(uint16_t number, ZuReduction* firstChild);
  // 0 to be called for the next frame, non-zero to stop.
  virtual int FailProc(int16_t tokenNumber, const unsigned char* tokenText, uint16_t productionNumber,
                       const unsigned char* productionName, ZuStateTransition* transitions);

  int compiled = 0;
  ZuGrammar* grammar = nullptr;       // owned
  ZuKeywordList* keywords = nullptr;  // owned
  int quoteCharsSet = 0;
  unsigned short quoteChars[3] = {0, 0, 0};
  unsigned char* firstChars = nullptr;
  unsigned char* middleChars = nullptr;
  unsigned char* bothChars = nullptr;

 private:
  int memoryFailed = 0;  // the default ReductProc could not make its node
  int install(ZuKeywordList* list, ZuGrammar* g);
  void parseFailed(ZuParseStackNode* stack, ZuParseState* state, int16_t number, const unsigned char* text);
};
