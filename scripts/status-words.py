#!/usr/bin/env python3
"""Refuses a second definition of the room's wire words: a member's status
bits, the bits of the room status word, the other-mode channel (43) and the
operations of its records.  They are named once, in
sdk/core/CGlobalStatusWords.h, which the SDK core exports to the facade and
the application; every other unit uses those names.

A definition is a named constant: a const or constexpr variable (at any
scope), a #define or an enumerator, whose value is an integer literal or an
OR of integer literals (so an alias of a name, `= ST_WB`, is not one).  It
is refused when every literal is a value of one family below and the name
says the family: one of the family's words, the name split at underscores
and case changes (kStatusVoiceCast: status, voice, cast; ST_BANTEXT: st,
bantext).  A value alone says too little (0x4 is also a PCM format, 43 a
count), and so does a name alone.

    scripts/status-words.py [--allowed FILE] [--list] FOLDER ...

--allowed FILE: lines of "path" (every definition in that file, or in
every file under that folder) or "path NAME" (that one), '#' comments;
paths as given on the command line.
--list: print every definition found, allowed or not, and exit 0 (the
figures of an inventory).
Exit status 1 when a definition is found outside the allowed ones, or when
the folders hold no source file (a misspelt folder must not pass as clean).
"""
import os
import re
import sys

# A member's status bits (the user record's status word; 0x1 and 0x2 are
# the session's own and stay with it).
MEMBER_BITS = {0x4, 0x8, 0x20, 0x40, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x1F000, 0x100000,
               0x400000, 0x800000, 0x8000000, 0x10000000}
# Words a name of a member bit uses.  "voice" and "video" say a status bit
# only beside "bit", "cast", "active" or "right": kVoicePcmFlag is a format.
MEMBER_WORDS = {'st', 'status', 'voicecast', 'videocast', 'vidcast', 'screencast', 'handup', 'hand', 'wb',
                'whiteboard', 'speaker', 'ban', 'bantext', 'bansendfile', 'banp2p', 'datashare', 'power',
                'powers', 'privatechat'}
MEDIA_WORDS = {'voice', 'video'}
MEDIA_PARTNERS = {'bit', 'cast', 'active', 'right'}

# The room status word's bits.  "room" alone names many things (events,
# login steps): it says the word only beside one of ROOM_PARTNERS.
ROOM_BITS = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x200, 0x400, 0x800, 0x400000, 0x8000000, 0x10000000,
             0x80000000}
ROOM_WORDS = {'status', 'startclass', 'admin', 'speakfree', 'discuss', 'stimulated', 'sturcv', 'allow', 'ban',
              'banhandup', 'bantext', 'banp2p', 'bansendfile'}
ROOM_PARTNERS = {'always', 'valid', 'chair', 'flag', 'bit', 'bits', 'word', 'bans', 'grants', 'rights', 'start',
                 'class', 'speak', 'free', 'group', 'hand', 'handup', 'stu', 'rcv', 'txt', 'voice', 'record', 'wb',
                 'text', 'file', 'p2p'}

# Words that make a name something else with the same value: a channel, a
# size, an event or notice number, a user type.
OTHER_THINGS = {'ch', 'channel', 'size', 'len', 'length', 'count', 'event', 'notice', 'type', 'timer', 'ms',
                'offset', 'index'}

# The other-mode channel, and the operations (first body byte) of its
# records.
OTHER_MODE_CHANNEL = {43}
CHANNEL_WORDS = {'other', 'othermode', 'tutor', 'ch', 'channel', 'channel43'}
OTHER_MODE_OPS = {0, 1, 6, 7, 10, 13, 16, 23, 24, 34, 37}

SOURCE_EXT = ('.h', '.hpp', '.cpp', '.cc')

COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
CONST = re.compile(r'\b(?:constexpr|const)\s+(?:[\w:<>]+\s+)*?([A-Za-z_]\w*)\s*'
                   r'(?:=\s*([^;{}]+?)|\{([^;{}]*)\})\s*;')
DEFINE = re.compile(r'^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)[ \t]+([^\n]+)$', re.M)
ENUM = re.compile(r'\benum\b[^{;()]*\{([^}]*)\}')
ENUMERATOR = re.compile(r'^\s*([A-Za-z_]\w*)\s*=\s*(.+?)\s*$', re.S)
LITERAL = re.compile(r'^(0[xX][0-9a-fA-F]+|[0-9]+)[uUlL]*$')
CAST = re.compile(r'static_cast<[^>]*>|\b(?:u?int\d+_t|unsigned|int|long)\b')


def words_of(name):
    """kStatusVoiceCast -> status, voice, cast; ST_BANTEXT -> st, bantext."""
    name = re.sub(r'^k(?=[A-Z])', '', name)
    parts = []
    for chunk in name.split('_'):
        parts += re.findall(r'[A-Z]+(?![a-z])|[A-Z]?[a-z0-9]+', chunk)
    return {p.lower() for p in parts if p}


def number(literal):
    literal = literal.rstrip('uUlL')
    if literal[:2] in ('0x', '0X'):
        return int(literal, 16)
    return int(literal, 8 if len(literal) > 1 and literal[0] == '0' else 10)


def value_of(expr):
    """The literals of an integer literal or an OR of them; None otherwise."""
    expr = CAST.sub('', expr)
    expr = expr.replace('(', ' ').replace(')', ' ').replace('{', ' ').replace('}', ' ')
    values = []
    for token in expr.split('|'):
        token = token.strip()
        shift = token.split('<<')
        if len(shift) == 2:
            a, b = (s.strip() for s in shift)
            if not (LITERAL.match(a) and LITERAL.match(b)):
                return None
            values.append(number(a) << number(b))
            continue
        if not LITERAL.match(token):
            return None
        values.append(number(token))
    return values or None


def family_of(name, values):
    """The family a definition names, or None."""
    words = words_of(name)
    bits = not words & OTHER_THINGS
    media = bool(words & MEDIA_WORDS) and bool(words & MEDIA_PARTNERS)
    if bits and all(v in MEMBER_BITS for v in values) and (words & MEMBER_WORDS or media):
        return 'member status bit'
    room = 'room' in words and bool(words & ROOM_PARTNERS)
    if bits and all(v in ROOM_BITS for v in values) and (words & ROOM_WORDS or room):
        return 'room status word bit'
    if all(v in OTHER_MODE_CHANNEL for v in values) and words & CHANNEL_WORDS:
        return 'other-mode channel'
    flat = name.lower().replace('_', '')
    if all(v in OTHER_MODE_OPS for v in values) and any(w in flat for w in ('othermode', 'classstatus', 'channel43')):
        return 'other-mode operation'
    return None


def definitions(path):
    """(line, name, values) of each named integer constant in a file."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    # Comments become blanks of the same lines, so line numbers hold.
    code = COMMENT.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)
    found = []

    def add(offset, name, expr):
        values = value_of(expr)
        if values is not None:
            found.append((code.count('\n', 0, offset) + 1, name, values))

    for m in CONST.finditer(code):
        add(m.start(1), m.group(1), m.group(2) if m.group(2) is not None else m.group(3))
    for m in DEFINE.finditer(code):
        add(m.start(1), m.group(1), m.group(2))
    for m in ENUM.finditer(code):
        start = m.start(1)
        for item in m.group(1).split(','):
            e = ENUMERATOR.match(item)
            if e:
                add(start + item.find(e.group(1)), e.group(1), e.group(2))
            start += len(item) + 1
    return sorted(found)


def read_allowed(path):
    files, names = set(), set()
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.split('#', 1)[0].split()
            if len(line) == 1:
                files.add(os.path.normpath(line[0]))
            elif len(line) == 2:
                names.add((os.path.normpath(line[0]), line[1]))
    return files, names


def main(argv):
    allowed_files, allowed_names = set(), set()
    listing = False
    folders = []
    args = iter(argv)
    for arg in args:
        if arg == '--allowed':
            allowed_files, allowed_names = read_allowed(next(args))
        elif arg == '--list':
            listing = True
        else:
            folders.append(arg)
    sources = []
    for folder in folders:
        for dirpath, dirnames, files in os.walk(folder):
            dirnames.sort()
            sources += [os.path.normpath(os.path.join(dirpath, n)) for n in sorted(files) if n.endswith(SOURCE_EXT)]
    if not sources:
        print('status-words: no source file found (is the folder spelt right?)', file=sys.stderr)
        return 1
    refused = 0
    for path in sources:
        for line, name, values in definitions(path):
            family = family_of(name, values)
            if family is None:
                continue
            shown = ' | '.join(hex(v) for v in values)
            allowed = (path, name) in allowed_names or any(
                path == a or path.startswith(a + os.sep) for a in allowed_files)
            if listing:
                print(f'{path}:{line}: {name} = {shown} ({family}{", allowed" if allowed else ""})')
            elif not allowed:
                refused += 1
                article = 'an' if family[0] in 'aeiou' else 'a'
                print(f'{path}:{line}: {name} = {shown} defines {article} {family} again; '
                      'use the name in sdk/core/CGlobalStatusWords.h')
    if listing:
        return 0
    if refused:
        print(f'status-words: {refused} definition(s) outside sdk/core/CGlobalStatusWords.h', file=sys.stderr)
        return 1
    print(f'status-words: {len(sources)} files, no second definition')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
