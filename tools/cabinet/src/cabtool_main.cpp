// cabtool: packs the files of a list into one cabinet (-fci -c <cabinet>
// -l <list>) or unpacks a cabinet below a folder (-fdi -c <cabinet> -f
// <folder> -l <extraction list>). Exit code 0 done, -1 failed.
#include <string>
#include <vector>

#include "korvcabinet/tools.h"

int main(int argc, char** argv) {
  return korv::cabinet::RunCabTool(std::vector<std::string>(argv, argv + argc));
}
