// The user's preferences variable and the dither override it configures.
#ifndef PREFS_PREFS_H
#define PREFS_PREFS_H

#include "decode/decode_state.h"

#define PREFS_VARIABLE "Datatypes/Tolvane.prefs"
#define PREFS_TEMPLATE "DITHER_OVERRIDE/K,DITHER_QUALITY/K,DITHER_DEPTH/N/K"

void ReadPrefs(struct DecodeState* state);
LONG MatchKeyword(CONST_STRPTR text, LONG defaultValue, const CONST_STRPTR* keywords);
void ApplyDitherPolicy(struct DecodeState* state, Object* object, struct Screen* screen);

#endif
