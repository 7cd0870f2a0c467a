// The sink of what the passes did, for the night's own report.
#include "library/night_facts.h"

NightFacts& Night() {
  static NightFacts facts;
  return facts;
}
