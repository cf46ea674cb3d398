"""The free functions a C++ file declares and defines at namespace scope, found without a compiler.

    declarations_of(text) -> (declared, defined)

Each is a list of (line, key): key is the function's name qualified by its namespaces (and its
class, for a member), a slash and its parameters' types ("store::Init/string"), so overloads of one
name stay apart.
Only what could link to another file counts: functions in an anonymous namespace, static ones,
members declared inside a class, operators and lambdas are left out. The reading is a sketch of
C++ (comments, literals and preprocessor lines removed, braces followed), good for code written as
this repository writes it; what it cannot read it leaves out rather than guesses.
"""
import re

_KEYWORD_STARTS = ("using", "typedef", "static_assert", "friend", "class", "struct", "enum", "union",
                   "namespace", "return", "extern template", "template class", "template struct", "concept")
_TRAILING = re.compile(r"\s*(?:const|noexcept(?:\s*\([^()]*\))?|override|final|&&|&|"
                       r"__attribute__\s*\(\([^()]*\)\)|->\s*[\w:<>,\s\*&]+?)\s*$")
_NAME_BEFORE_PAREN = re.compile(r"(~?[A-Za-z_][\w]*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*$")
_NAMESPACE_OPEN = re.compile(r"(?:^|[\s;])(?:inline\s+)?namespace\s*([\w:]*)\s*(?:\[\[[^\]]*\]\]\s*)?$")
_EXTERN_C_OPEN = re.compile(r'(?:^|\s)extern\s*""\s*$')
_CLASS_OPEN = re.compile(r"^(?:template\s*<.*>\s*)?(?:class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?(?:[A-Z_]+\s+)?"
                         r"([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^{}]*)?$", re.S)
_ACCESS = re.compile(r"^\s*(?:(?:public|private|protected)\s*:\s*)+")


_NOISE = re.compile(r"""
    (?P<raw>\b(?:u8|u|U|L)?R"(?P<delimiter>[^(\s"]{0,16})\((?:.|\n)*?\)(?P=delimiter)")
  | (?P<line_comment>//[^\n]*)
  | (?P<block_comment>/\*(?:.|\n)*?(?:\*/|\Z))
  | (?P<string>"(?:\\.|[^"\\\n])*")
  | (?P<separator>(?<=[0-9A-Fa-f])'(?=[0-9A-Fa-f]))
  | (?P<character>'(?:\\.|[^'\\\n])*')
  | (?P<preprocessor>^[ \t]*\#(?:\\\n|[^\n])*)
""", re.X | re.M)


def _strip(text):
    """The text with comments, string and character literals and preprocessor lines blanked;
    newlines stay where they were so that line numbers hold."""
    def blank(match):
        kind = match.lastgroup if match.lastgroup != "delimiter" else "raw"
        lines = "\n" * match.group(0).count("\n")
        if match.group("raw") is not None or kind == "string":
            return '""' + lines
        if kind == "character":
            return "''"
        if kind == "separator":
            return ""
        return " " + lines
    return _NOISE.sub(blank, text)


def _top_level_split(text, separator=","):
    parts, depth, current = [], 0, []
    for c in text:
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        if c == separator and depth == 0:
            parts.append("".join(current))
            current = []
        else:
            current.append(c)
    parts.append("".join(current))
    return parts


def _signature(statement):
    """(qualified name as written, parameter count) when the statement's head reads as a function's
    declarator; None otherwise."""
    head = " ".join(statement.split())
    head = re.sub(r"\[\[[^\]]*\]\]", " ", head).strip()
    head = re.sub(r"^template\s*<.*?>\s*(?=[A-Za-z_])", "", head)
    if not head or head.startswith(_KEYWORD_STARTS) or head.startswith("static ") or " static " in head:
        return None
    previous = None
    while previous != head:
        previous = head
        head = _TRAILING.sub("", head)
    if not head.endswith(")"):
        return None
    depth = 0
    for position in range(len(head) - 1, -1, -1):
        if head[position] == ")":
            depth += 1
        elif head[position] == "(":
            depth -= 1
            if depth == 0:
                break
    else:
        return None
    parameters = head[position + 1:-1]
    before = head[:position]
    match = _NAME_BEFORE_PAREN.search(before)
    if not match:
        return None
    name = re.sub(r"\s+", "", match.group(1))
    type_part = before[:match.start()].strip()
    if not type_part or type_part.endswith(("=", ",", "(", "return", "<", "new", ".", "->")) \
            or re.search(r"[=(]", type_part) or "operator" in name:
        return None
    if re.search(r'""|\'\'|^\s*\d|[^\w]\d', parameters):
        # A literal among the "parameters": a variable built with parentheses, not a function.
        return None
    stripped = parameters.strip()
    types = [] if stripped in ("", "void") else [_parameter_type(part) for part in _top_level_split(stripped)]
    return name, ",".join(types)


def _parameter_type(parameter):
    """A parameter's type as both a declaration and a definition write it: without its name, its
    default, const, references and namespace qualifiers (a using-declaration may leave them out)."""
    text = _top_level_split(parameter, "=")[0]
    text = re.sub(r"\b[A-Za-z_]\w*\s*::\s*", "", text)
    text = re.sub(r"\bconst\b|&", " ", text)
    text = " ".join(text.split())
    named = re.match(r"^(.*[\w>\]\*])\s+[A-Za-z_]\w*(\s*\[[^\]]*\])?$", text)
    if named and not re.fullmatch(r"(?:unsigned|signed|long|short)", named.group(1).split()[-1]):
        text = named.group(1)
    return text.replace(" *", "*").replace("* ", "*")


def declarations_of(text):
    """(declared, defined): lists of (line, key) for the free functions of the text."""
    text = _strip(text)
    declared, defined = [], []
    # Scopes: ("ns", name) for a named namespace, ("anon", "") for an anonymous one or a class,
    # function or initialiser body, whose insides are never free functions of the file's surface.
    scopes = []
    statement, statement_line, line = [], 1, 1

    def at_namespace_scope():
        return all(kind in ("ns", "group") for kind, _ in scopes)

    def in_class_of_namespace():
        """Inside a class (or a class nested in classes) of a namespace's scope."""
        kinds = [kind for kind, _ in scopes]
        return "class" in kinds and all(kind in ("ns", "group", "class") for kind in kinds) \
            and kinds[-1] == "class"

    def key(name):
        return "::".join([name for kind, name in scopes if kind in ("ns", "class") and name] + [name])

    for c in text:
        if c == "\n":
            line += 1
        if c == "{":
            pending = "".join(statement).strip()
            opened = _NAMESPACE_OPEN.search(pending)
            if opened and at_namespace_scope():
                names = [part for part in opened.group(1).split("::") if part]
                if names:
                    scopes.extend(("ns", name) for name in names)
                    scopes.append(("group", len(names)))
                else:
                    scopes.append(("anon", ""))
            elif _EXTERN_C_OPEN.search(pending) and at_namespace_scope():
                scopes.append(("group", 0))
            elif (at_namespace_scope() or in_class_of_namespace()) and _CLASS_OPEN.match(_ACCESS.sub("", pending)):
                scopes.append(("class", _CLASS_OPEN.match(_ACCESS.sub("", pending)).group(1)))
            else:
                if at_namespace_scope():
                    signature = _signature(pending)
                    if signature:
                        defined.append((statement_line, f"{key(signature[0])}/{signature[1]}"))
                scopes.append(("body", ""))
            statement, statement_line = [], line
            continue
        if c == "}":
            if scopes:
                kind, value = scopes.pop()
                if kind == "group":
                    for _ in range(value):
                        if scopes:
                            scopes.pop()
            statement, statement_line = [], line
            continue
        if c == ";":
            if at_namespace_scope() or in_class_of_namespace():
                pending = _ACCESS.sub("", "".join(statement))
                if in_class_of_namespace():
                    # A member: static, virtual and explicit say nothing of where it is defined.
                    pending = re.sub(r"^\s*(?:(?:static|virtual|explicit|inline|constexpr)\s+)+", "", pending)
                if pending.strip().startswith("extern "):
                    pending = pending.strip()[len("extern "):]
                signature = _signature(pending)
                if signature and not re.search(r"=\s*(?:delete|default|0)\s*$", pending.strip()):
                    declared.append((statement_line, f"{key(signature[0])}/{signature[1]}"))
            statement, statement_line = [], line
            continue
        if not statement:
            if c.isspace():
                continue
            statement_line = line
        statement.append(c)
    return declared, defined
