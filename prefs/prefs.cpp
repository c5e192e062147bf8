// The preferences variable, parsed once per object, and the dither override
// that it configures for each screen the object meets.
#include "prefs/prefs.h"

#include "platform/calls.h"

// Longest text the parser may see: the line feed goes after it and the last
// byte of the buffer stays zero.
#define PREFS_TEXT_MAX (PREFS_BUFFER_SIZE - 2)

#define DEFAULT_OVERRIDE_MODE 1   // "defaults"
#define DEFAULT_DEPTH_THRESHOLD 8

enum { OVERRIDE_NOTHING = 0, OVERRIDE_DEFAULTS = 1, OVERRIDE_APPS = 2, OVERRIDE_EVERYTHING = 3 };

static const CONST_STRPTR overrideWords[] = {"nothing", "defaults", "apps", "everything", NULL};
static const CONST_STRPTR qualityWords[] = {"poor", "good", "best", NULL};

void ReadPrefs(struct DecodeState* state)
{
    char* buffer = state->prefsBuffer;
    LONG length = GetVar(PREFS_VARIABLE, buffer, PREFS_BUFFER_SIZE - 1, GVF_BINARY_VAR);
    if (length <= 0) {
        state->prefsArgs = NULL;
        return;
    }
    // GetVar never delivers more than fits before its zero byte; should it
    // claim more, neither the line feed nor the parser may leave the buffer.
    if (length > PREFS_TEXT_MAX)
        length = PREFS_TEXT_MAX;

    // The parser stops at a line feed, so a text of several lines becomes one
    // argument line, ended by the line feed it expects.
    LONG end = 0;
    while (end < length && buffer[end] != 0) {
        if (buffer[end] == '\n')
            buffer[end] = ' ';
        end++;
    }
    buffer[end] = '\n';

    struct RDArgs* record = (struct RDArgs*)AllocDosObject(DOS_RDARGS, NULL);
    if (record == NULL) {
        state->prefsArgs = NULL;
        return;
    }
    record->RDA_Source.CS_Buffer = buffer;
    record->RDA_Source.CS_Length = length + 1;
    record->RDA_Flags = RDAF_NOPROMPT;

    struct PrefsValues* values = &state->prefsValues;
    if (ReadArgs(PREFS_TEMPLATE, (IPTR*)values, record) == NULL) {
        // What a failed parse leaves in the array is the parser's affair and
        // may point into memory it has already released: use none of it.
        values->argOverride = NULL;
        values->argQuality = NULL;
        values->argDepth = NULL;
    }
    // Kept even after a failed parse: the dispatcher releases it at disposal.
    state->prefsArgs = record;
}

LONG MatchKeyword(CONST_STRPTR text, LONG defaultValue, const CONST_STRPTR* keywords)
{
    for (LONG position = 0; keywords[position] != NULL; position++) {
        if (Stricmp(text, keywords[position]) == 0)
            return position;
    }
    return defaultValue;
}

void ApplyDitherPolicy(struct DecodeState* state, Object* object, struct Screen* screen)
{
    const struct PrefsValues* values = &state->prefsValues;
    LONG mode = DEFAULT_OVERRIDE_MODE;
    if (values->argOverride != NULL)
        mode = MatchKeyword(values->argOverride, OVERRIDE_NOTHING, overrideWords);

    // "defaults" yields to a quality the application chose; "apps" acts only
    // on one.
    if (mode == OVERRIDE_DEFAULTS && state->appSetDither != 0)
        mode = OVERRIDE_NOTHING;
    if (mode == OVERRIDE_APPS && state->appSetDither == 0)
        mode = OVERRIDE_NOTHING;
    if (mode <= OVERRIDE_NOTHING)
        return;

    // Unsigned, so that a negative threshold keeps every screen out.
    ULONG threshold = DEFAULT_DEPTH_THRESHOLD;
    if (values->argDepth != NULL)
        threshold = (ULONG)*values->argDepth;
    ULONG screenDepth = GetBitMapAttr(screen->RastPort.BitMap, BMA_DEPTH);
    if (threshold >= screenDepth)
        return;

    LONG quality = 0;
    if (values->argQuality != NULL) {
        quality = MatchKeyword(values->argQuality, 0, qualityWords);
        if (quality < 0)
            quality = 0;
        if (quality > 2)
            quality = 2;
    }

    struct TagItem tags[] = {
        {PDTA_DitherQuality, (IPTR)quality},
        {TAG_DONE, 0},
    };
    SetDTAttrsA(object, NULL, NULL, tags);
}
