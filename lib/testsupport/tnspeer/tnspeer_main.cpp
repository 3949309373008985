// The TNS peer as a program: reads a script (file argument, or standard
// input), prints its port on the first line of standard output, runs the
// script once and exits 0 when it ended as written, else 1 with the reason.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tnspeer.h"

int main(int argc, char** argv) {
  std::string text;
  if (argc > 1) {
    std::ifstream in(argv[1]);
    if (!in) {
      std::cerr << "tnspeer: cannot read " << argv[1] << "\n";
      return 2;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::vector<tnspeer::Peer::Step> script;
  std::string why;
  if (!tnspeer::parseScript(text, &script, &why)) {
    std::cerr << "tnspeer: " << why << "\n";
    return 2;
  }
  tnspeer::Peer peer(script);
  if (!peer.ok()) {
    std::cerr << "tnspeer: no listener\n";
    return 2;
  }
  std::cout << peer.port() << std::endl;
  if (!peer.finish()) {
    std::cerr << "tnspeer: " << peer.error() << "\n";
    return 1;
  }
  return 0;
}
