/*
 * Runs a table-driven parse over a compiled grammar and hands back a tree of ZuReduction nodes.
 * init compiles the grammar with the keyword list, and parse refuses to work until that has
 * succeeded. ParseRun holds the state of one parse: the lexer, the stack of frames, the node now
 * gathering children and the list of open choices. The main loop asks the current state for a
 * transition, then shifts a token, pushes or pops a frame, or goes back to a choice. Completed
 * productions go through ReductProc and failures through FailProc, both of which a subclass can
 * override.
 */
#include "zuparser.h"

#include "zumemory.h"

namespace {

// Deletes a chain of siblings and everything below them without recursion:
// a right-recursive grammar makes trees as deep as the text is long.
void deleteSiblings(ZuReduction* first) {
  // Splices a node's children in between the node and its next sibling, which turns the tree into
  // one flat list on the way: A(B, C), D is worked off as A, B, C, D. The links are cleared before
  // the delete, so the destructor finds no neighbours to relink and no children to descend into.
  ZuReduction* cur = first;
  while (cur) {
    if (cur->child) {
      ZuReduction* last = cur->child;
      while (last->next) last = last->next;
      last->next = cur->next;
      cur->next = cur->child;
      cur->child = nullptr;
    }
    ZuReduction* after = cur->next;
    cur->next = cur->prev = cur->parent = nullptr;
    delete cur;
    cur = after;
  }
}

}  // namespace

// ---- tree, stack, points ----------------------------------------------------------

ZuReduction::ZuReduction(uint16_t n, const unsigned char* t) : isTerminal(n >= 1 && n <= 999), number(n) {
  zuCopyText(&text, t);
}

// Closes the gap between the neighbours, moves the parent's child pointer on if this was the first
// child, then deletes the subtree. Later siblings survive, so one node can be deleted out of a
// tree.
ZuReduction::~ZuReduction() {
  ramFree(text);
  if (prev) prev->next = next;
  if (next) next->prev = prev;
  if (parent && parent->child == this) parent->child = next;
  ZuReduction* kids = child;
  child = nullptr;
  for (ZuReduction* k = kids; k; k = k->next) k->parent = nullptr;
  deleteSiblings(kids);
}

ZuReduction* ZuReduction::getGoal() {
  ZuReduction* r = this;
  while (r->parent) r = r->parent;
  return r;
}

// Walks to the end of the sibling list, so the cost grows with the number of children. node->next
// is left as it is: pass a single node that is not linked elsewhere.
void ZuReduction::addChild(ZuReduction* node) {
  if (!node) return;
  node->parent = this;
  if (!child) {
    child = node;
    node->prev = nullptr;
    return;
  }
  ZuReduction* last = child;
  while (last->next) last = last->next;
  last->next = node;
  node->prev = last;
}

// Takes the frames below along. Code that pops one frame must clear next first, and
// partialReduction too if that node is still in use.
ZuParseStackNode::~ZuParseStackNode() {
  delete partialReduction;
  ZuParseStackNode* n = next;
  next = nullptr;
  zuDeleteChain(n, &ZuParseStackNode::next);
}

// Searches from this frame downward. This frame itself, or one that is not below it, gives null; a
// null argument gives the bottom frame.
ZuParseStackNode* ZuParseStackNode::getNodeBefore(ZuParseStackNode* node) {
  for (ZuParseStackNode* n = this; n; n = n->next)
    if (n->next == node) return n;
  return nullptr;
}

// Frees the token text and the older points. The frame, state and reduction are borrowed and stay.
ZuBacktrackPosition::~ZuBacktrackPosition() {
  ramFree(tokenText);
  ZuBacktrackPosition* n = next;
  next = nullptr;
  zuDeleteChain(n, &ZuBacktrackPosition::next);
}

// ---- parser ------------------------------------------------------------------------

ZuParser::~ZuParser() {
  delete grammar;
  delete keywords;
  ramFree(firstChars);
  ramFree(middleChars);
  ramFree(bothChars);
}

// Owns both arguments from the call on and deletes them on failure. It overwrites the members
// without freeing them, so init must have emptied them first.
int ZuParser::install(ZuKeywordList* list, ZuGrammar* g) {
  if (!list || !g || !g->compiled) {
    delete g;
    delete list;
    return 1;
  }
  keywords = list;
  grammar = g;
  compiled = 1;
  return 0;
}

// The old grammar goes before the new one is tried, so a failed init leaves a parser that refuses
// to parse, not one with the former grammar.
int ZuParser::init(const unsigned char* grammarText, const unsigned char* keywordText, zuCPType cp) {
  delete grammar;
  delete keywords;
  grammar = nullptr;
  keywords = nullptr;
  compiled = 0;
  ZuKeywordList* list = new ZuKeywordList;
  if (list && list->init(keywordText)) {
    delete list;
    return 1;
  }
  ZuGrammar* g = list ? new ZuGrammar(grammarText, list, cp) : nullptr;
  return install(list, g);
}

int ZuParser::init(const resourceElement* grammarElements, uint32_t grammarCount, const resourceElement* keywordTable,
                   uint32_t keywordCount, zuCPType cp) {
  unsigned char* g = zuPackResourceElements(grammarElements, grammarCount, nullptr);
  unsigned char* k = zuPackResourceElements(keywordTable, keywordCount, nullptr);
  int rc = 1;
  if (g && k) {
    rc = init(g, k, cp);
  } else {
    // Packing failed, so the other init did not run; drop the old grammar here to end in the same
    // uncompiled state.
    delete grammar;
    delete keywords;
    grammar = nullptr;
    keywords = nullptr;
    compiled = 0;
  }
  ramFree(g);
  ramFree(k);
  return rc;
}

// The flag, not the values, tells parse to pass the three characters to the lexer, so zeros can be
// set as well.
void ZuParser::setLiteralQuoteChars(unsigned short first, unsigned short second, unsigned short third) {
  quoteCharsSet = 1;
  quoteChars[0] = first;
  quoteChars[1] = second;
  quoteChars[2] = third;
}

// Takes over the children, which arrive without a parent. On failure it sets memoryFailed because
// a null result alone does not stop the parse: an override may return null to leave a node out.
ZuReduction* ZuParser::ReductProc(uint16_t number, ZuReduction* firstChild) {
  ZuReduction* node = new ZuReduction(number, nullptr);
  if (!node) {
    deleteSiblings(firstChild);
    memoryFailed = 1;
    return nullptr;
  }
  node->child = firstChild;
  for (ZuReduction* k = firstChild; k; k = k->next) k->parent = node;
  return node;
}

// Non-zero ends the reporting after the first call, which is for the goal's frame.
int ZuParser::FailProc(int16_t, const unsigned char*, uint16_t, const unsigned char*, ZuStateTransition*) {
  return 1;
}

// Reports from the goal's frame up to the innermost one. The stack links run the other way, so the
// frames are first put in an array from its end: with depth 3 the top lands at index 2 and the
// goal at 0.
void ZuParser::parseFailed(ZuParseStackNode* stack, ZuParseState* state, int16_t number, const unsigned char* text) {
  uint32_t depth = 0;
  for (ZuParseStackNode* f = stack; f; f = f->next) depth++;
  ZuParseStackNode** frames = static_cast<ZuParseStackNode**>(ramMalloc(sizeof(ZuParseStackNode*) * (depth ? depth : 1)));
  if (!frames) {
    ramAddMemoryError();
    return;
  }
  uint32_t i = depth;
  for (ZuParseStackNode* f = stack; f; f = f->next) frames[--i] = f;
  ZuStateTransition* transitions = state ? state->transitions : nullptr;
  for (i = 0; i < depth; i++) {
    uint16_t n = frames[i]->productionNumber;
    const unsigned char* name = grammar->goal ? grammar->goal->numberToName(n) : nullptr;
    if (FailProc(number, text, n, name, transitions)) break;
  }
  ramFree(frames);
}

namespace {

// One parse: the stack of frames, the reductions being built, the choices
// that may still be taken back.
class ParseRun {
 public:
  explicit ParseRun(const unsigned char* text, zuCPType cp, ZuKeywordList* list) : lex(text, cp, list) {}
  ~ParseRun() {
    delete points;
    delete current;
    delete stack;
    ramFree(tokenText);
  }

  int read() {
    const unsigned char* t = nullptr;
    if (lex.nextToken(&number, &t)) return 1;
    return zuCopyText(&tokenText, t);
  }

  // The lexer position is already past the current token, so the token's number and text are saved
  // with it. The alternative starts at 0, the transition about to be taken.
  int record(ZuParseState* state) {
    ZuBacktrackPosition* p = new ZuBacktrackPosition;
    if (!p) return 1;
    lex.getPosition(&p->position);
    p->stackNode = stack;
    p->parseState = state;
    p->reduction = current;
    p->tokenNumber = number;
    if (zuCopyText(&p->tokenText, tokenText)) {
      delete p;
      return 1;
    }
    p->next = points;
    points = p;
    return 0;
  }

  // Back to a choice: the frames above its own go, and so does every
  // reduction made since, which were all built without nodes.
  int goBack(ZuBacktrackPosition* p, ZuParseState** state) {
    lex.setPosition(p->position);
    while (stack && stack != p->stackNode) {
      ZuParseStackNode* f = stack;
      stack = f->next;
      f->next = nullptr;
      // The frame pushed right after the choice holds the very node that is being restored;
      // without this it would be deleted with the frame.
      if (f->partialReduction == p->reduction) f->partialReduction = nullptr;
      delete f;
    }
    if (current != p->reduction) delete current;
    current = p->reduction;
    *state = p->parseState;
    number = p->tokenNumber;
    return zuCopyText(&tokenText, p->tokenText);
  }

  // The newest choice that has another way; 1 when none is left.
  int backtrack(ZuParseState** state, int* alternative) {
    // A point with another transition for its token stays on the list with its alternative raised.
    // One that is used up is removed and the next older is tried. Returns 0 after going back and
    // -1 when restoring failed.
    while (points) {
      ZuBacktrackPosition* p = points;
      ZuStateTransition* t;
      if (!p->parseState->nextState(p->tokenNumber, p->tokenText, &t, p->alternative + 1)) {
        p->alternative++;
        *alternative = p->alternative;
        return goBack(p, state) ? -1 : 0;
      }
      points = p->next;
      p->next = nullptr;
      delete p;
    }
    return 1;
  }

  ZuLexer lex;
  ZuParseStackNode* stack = nullptr;
  ZuReduction* current = nullptr;
  ZuBacktrackPosition* points = nullptr;
  int16_t number = 0;
  unsigned char* tokenText = nullptr;
};

void detachChildren(ZuReduction* r, ZuReduction** kids) {
  *kids = r->child;
  r->child = nullptr;
  for (ZuReduction* k = *kids; k; k = k->next) k->parent = nullptr;
}

}  // namespace

int ZuParser::parse(const unsigned char* text, ZuReduction** tree, zuCPType cp) {
  if (!compiled || !grammar || !grammar->goal) {
    if (tree) *tree = nullptr;
    return 1;
  }
  memoryFailed = 0;
  ParseRun run(text, cp, keywords);
  if (quoteCharsSet) run.lex.setLiteralQuoteChars(quoteChars[0], quoteChars[1], quoteChars[2]);
  if (run.lex.setValidChars(firstChars, middleChars, bothChars)) return 1;

  // The goal's frame returns to this artificial state, whose fallback transition accepts. Popping
  // the goal therefore ends the parse on the next turn of the loop.
  ZuParseState bottom;
  ZuStateTransition* accept = new ZuStateTransition;
  if (!accept) return 1;
  accept->action = ActionAccept;
  bottom.setOthersState(accept);

  ZuProduction* goal = grammar->goal;
  ZuParseState* state = goal->top;
  run.stack = new ZuParseStackNode(&bottom, goal->number, nullptr);
  run.current = new ZuReduction;
  if (!run.stack || !run.current) return 1;
  if (run.read()) {
    parseFailed(run.stack, state, run.number, run.tokenText);
    return 1;
  }

  // Which of the transitions for the same token to take; it is 0 except right after a return to a
  // choice.
  int alternative = 0;
  int noPoint = 0;  // right after going back, or the first step of a replay
  for (;;) {
    ZuStateTransition* t = nullptr;
    state->nextState(run.number, run.tokenText, &t, alternative);
    // The goal may not complete while text is left over: such a pop counts as a dead end and sends
    // the parse back to an open choice. The stack is empty at the accept step, but the action test
    // comes first and keeps it from being read.
    bool stuck = !t || (t->action == ActionPop && !run.stack->next && run.number != ZU_TOK_END);
    int literalStep = 0;
    // The grammar asks for a literal here. The lexer's token must be one, and its contents then
    // replace the token text.
    if (!stuck && t != state->othersTransition && t->tokenType == ZU_TOK_LITERAL) {
      const unsigned char* contents = nullptr;
      if (!run.lex.tokenIsLiteral()) {
        stuck = true;
      } else {
        if (run.lex.getLiteralContents(&contents) || zuCopyText(&run.tokenText, contents)) return 1;
        run.number = ZU_TOK_LITERAL;
        literalStep = 1;
      }
    }
    if (stuck) {
      int rc = run.backtrack(&state, &alternative);
      if (rc < 0) return 1;
      if (rc) {
        parseFailed(run.stack, state, run.number, run.tokenText);
        return 1;
      }
      // The point is still on the list, so recording the same choice again would add it twice.
      noPoint = 1;
      continue;
    }
    if (t->duplicate && !literalStep && !noPoint && run.record(state)) return 1;
    noPoint = 0;
    alternative = 0;

    switch (t->action) {
      case ActionShift:
        // No leaves are made while a choice is open, so going back has no children to take off the
        // partial node.
        if (!run.points) {
          ZuReduction* leaf = new ZuReduction(static_cast<uint16_t>(run.number), run.tokenText);
          if (!leaf) return 1;
          run.current->addChild(leaf);
        }
        if (run.read()) {
          parseFailed(run.stack, t->nextParseState, run.number, run.tokenText);
          return 1;
        }
        state = t->nextParseState;
        break;
      case ActionPush: {
        ZuParseStackNode* f = new ZuParseStackNode(t->pushState, t->productionNumber, run.current);
        ZuReduction* fresh = f ? new ZuReduction : nullptr;
        if (!fresh) {
          // The partial node is still run.current and is deleted with the run, so the frame must
          // let go of it.
          if (f) f->partialReduction = nullptr;
          delete f;
          return 1;
        }
        f->next = run.stack;
        run.stack = f;
        run.current = fresh;
        state = t->nextParseState;
        break;
      }
      case ActionJump:
        state = t->nextParseState;
        break;
      case ActionPop: {
        ZuBacktrackPosition* p = run.points;
        if (p && p->stackNode == run.stack) {
          // The choices made in this frame are the newest ones.
          ZuBacktrackPosition* oldest = p;
          while (oldest->next && oldest->next->stackNode == run.stack) oldest = oldest->next;
          // Points below this one belong to outer frames. Those of a frame leave the list before
          // the frame is popped, so no point refers to a deleted frame.
          ZuBacktrackPosition* older = oldest->next;
          oldest->next = nullptr;
          if (!older) {
            // Nothing older is pending: parse the region again from the
            // first choice, now building the tree.
            run.points = nullptr;
            // Keep the first choice and drop the newer ones; the replay meets them again and
            // records them anew.
            if (oldest != p) {
              ZuBacktrackPosition* q = p;
              while (q->next != oldest) q = q->next;
              q->next = nullptr;
              delete p;
            }
            int bad = run.goBack(oldest, &state);
            // Repeat the way that worked. The point is deleted, so from here on this choice is
            // final.
            alternative = oldest->alternative;
            delete oldest;
            if (bad) return 1;
            noPoint = 1;
            continue;
          }
          // Older choices remain open: this frame's are settled.
          delete p;
          run.points = older;
        }
        ZuReduction* kids;
        detachChildren(run.current, &kids);
        ZuReduction* node = nullptr;
        if (!run.points) {
          node = ReductProc(run.stack->productionNumber, kids);
          // Tests the flag and not the node, since addChild simply skips a null from an override.
          if (memoryFailed) return 1;
        } else {
          deleteSiblings(kids);
        }
        ZuParseStackNode* f = run.stack;
        state = f->returnState;
        run.stack = f->next;
        f->next = nullptr;
        delete run.current;
        // An empty stack means the goal itself was popped, and its node becomes the root.
        if (run.stack) {
          run.current = f->partialReduction;
          f->partialReduction = nullptr;
          run.current->addChild(node);
        } else {
          run.current = node;
        }
        delete f;
        break;
      }
      case ActionAccept:
        // The tree passes to the caller; clearing current keeps the run's destructor from deleting
        // it.
        if (tree) *tree = run.current;
        run.current = nullptr;
        return 0;
    }
  }
}
