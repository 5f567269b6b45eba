#include "sys/program/env.h"

namespace tervan::sys {

std::string Getenv(const std::string& name) {
  std::string v;
  LookupEnv(name, v);
  return v;
}

}  // namespace tervan::sys
