"""The production code as the compiler reads it, for the tree tests of calls.

Every translation unit of the build's compile_commands.json that a
production target compiles (a target whose sources all lie in tests or
testsupport folders is test code, by the build's own list
layering-targets.tsv, not by a folder's name) is parsed once by libclang
with its own command line. What the checks need is taken from the parsed
tree, after the preprocessor and name lookup, in the unit and in every
header of the source tree it includes (a header under a bench or tests
folder, an .inl file, a macro of another file: all as the compiler sees
them):

  a use (a call, a function or variable named as a value or a member
  pointer, a type named, a constructor run, a temporary made, a field named
  in offsetof) resolved to the declaration it names: its qualified name,
  the header that declares it and its assembler label, the constant
  arguments of a call (integers, enumerators, texts), the function the use
  stands in, its place (line and column, the end of the block it stands
  in), what it is part of (the argument of a call, the object of a member
  call, a cast, sizeof, an index ... up to its statement) and, for a
  variable or field, the classes of its type;
  a declaration that a check of scopes needs: a local or parameter and a
  field whose type holds a class of the tree (with the classes), a class's
  base, a method's overridden method;
  a macro expanded, by name;
  an include, by the file it resolved to.

The facts of a unit are kept under the build folder (treescan-cache/),
keyed by its command line and the contents of the unit and of every file
it included, so a run parses only what changed. facts() parses in
parallel what the cache lacks.
"""
import hashlib
import json
import os
import re
import shlex
import sys
from concurrent.futures import ProcessPoolExecutor

import treescan

CACHE_VERSION = 14
RESOURCE_DIRS = ("/usr/lib/llvm-14/lib/clang/14.0.6", "/usr/lib/llvm-14/lib/clang/14")
LIBCLANG = ("/usr/lib/llvm-14/lib/libclang-14.so.1", "/usr/lib/llvm-14/lib/libclang.so.1",
            "/usr/lib/x86_64-linux-gnu/libclang-14.so.1")

_ci = None


def cindex():
    """libclang's Python binding (Debian's python3-clang-14), found also from
    an interpreter of its own that lacks the system's packages."""
    global _ci
    if _ci is None:
        try:
            import clang.cindex as ci
        except ImportError:
            sys.path.append("/usr/lib/python3/dist-packages")
            try:
                import clang.cindex as ci
            except ImportError:
                raise SystemExit("clangscan: libclang's Python binding is missing (Debian package python3-clang-14, "
                                 "scripts/setup installs it)")
        for lib in LIBCLANG:
            if os.path.exists(lib):
                ci.Config.set_library_file(lib)
                break
        _ci = ci
    return _ci


# ---------------------------------------------------------------------------
# The units of the build

def _target_of(args):
    """The CMake target a compile command belongs to (its object's folder
    CMakeFiles/<target>.dir/)."""
    for i, a in enumerate(args):
        out = args[i + 1] if a == "-o" and i + 1 < len(args) else (a[2:] if a.startswith("-o") and len(a) > 2 else None)
        if out:
            parts = out.split("/")
            for j, p in enumerate(parts):
                if p == "CMakeFiles" and j + 1 < len(parts) and parts[j + 1].endswith(".dir"):
                    return parts[j + 1][:-4]
    return None


# A target that links one of these is a test, a benchmark or a test's helper.
TEST_LIBRARIES = {"korvtestsupport", "GTest::gtest", "GTest::gtest_main", "GTest::gmock", "GTest::gmock_main",
                  "gtest", "gtest_main", "gmock", "benchmark::benchmark", "benchmark::benchmark_main", "Qt6::Test"}


def test_targets(build):
    """The targets of test code by the build's own list (layering-targets.tsv):
    those whose sources all lie in tests or testsupport folders, those that
    link a test framework or the tests' support library (the tests, the
    benchmarks, their helpers), and the benchmark programs (bench_*),
    wherever their folder is."""
    out = set()
    path = os.path.join(build, "layering-targets.tsv")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                cols = line.rstrip("\n").split("\t")
                # A benchmark program is named bench_* (docs/development.md).
                if len(cols) >= 3 and (cols[2] == "1" or TEST_LIBRARIES & set(cols[3:]) or cols[0].startswith("bench_")):
                    out.add(cols[0])
    return out


def clang_args(command, directory, file):
    """The compile command's arguments for libclang: the compiler, its output
    and the source dropped, clang's own resource folder added, warnings off."""
    args = shlex.split(command) if isinstance(command, str) else list(command)
    out = []
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a == file or os.path.normpath(os.path.join(directory, a)) == file:
            continue
        if a.startswith(("-fcf-protection", "-fstack-clash-protection", "-fconcepts-diagnostics-depth",
                         "-fno-gnu-unique", "-Wno-", "-W", "-fdiagnostics-color")) or a == "-flto=auto":
            continue
        out.append(a)
    for d in RESOURCE_DIRS:
        if os.path.isdir(d):
            out += ["-resource-dir", d]
            break
    return out + ["-w", "-Wno-everything", "-ferror-limit=0"]


def units(build, source):
    """(file, directory, args, target) of each production unit of the build,
    each source once (its first production target's command)."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    tests = test_targets(build)
    source = os.path.realpath(source)
    seen = set()
    out = []
    for e in entries:
        file = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if not file.startswith(source + "/") or file.startswith(os.path.realpath(build) + "/"):
            continue  # generated code (moc) and what lies outside the tree
        raw = shlex.split(e["command"]) if "command" in e else e["arguments"]
        target = _target_of(raw)
        if target in tests or file in seen:
            continue
        seen.add(file)
        out.append((file, e["directory"], clang_args(raw, e["directory"], file), target))
    out.sort()
    return out


# ---------------------------------------------------------------------------
# Facts of one unit

def _qualified(c, source=""):
    """The declaration's qualified name; an anonymous namespace is named by
    its file ("(anonymous:common/x/src/y.cpp)"), so that a function in one
    is told from its namesakes of other files."""
    parts = []
    while c is not None and kind(c) not in ("TRANSLATION_UNIT", ""):
        if c.spelling:
            parts.append(c.spelling)
        elif kind(c) == "NAMESPACE":
            f = c.location.file
            path = os.path.realpath(f.name) if f else ""
            root = os.path.realpath(source) + "/" if source else ""
            parts.append(f"(anonymous:{path[len(root):] if root and path.startswith(root) else os.path.basename(path)})")
        c = c.semantic_parent
    return "::".join(reversed(parts))


# What a use is part of, as its context names it (the innermost first).
_CTX_DEPTH = 4
_STATEMENTS = {"COMPOUND_STMT", "IF_STMT", "WHILE_STMT", "FOR_STMT", "DO_STMT", "SWITCH_STMT", "CASE_STMT",
               "DEFAULT_STMT", "DECL_STMT", "CXX_TRY_STMT", "CXX_CATCH_STMT", "LABEL_STMT", "GOTO_STMT", "NULL_STMT"}
_CASTS = {"CSTYLE_CAST_EXPR", "CXX_STATIC_CAST_EXPR", "CXX_REINTERPRET_CAST_EXPR", "CXX_CONST_CAST_EXPR",
          "CXX_DYNAMIC_CAST_EXPR", "CXX_FUNCTIONAL_CAST_EXPR", "BUILTIN_BIT_CAST_EXPR"}
_CONTEXTS = {"CXX_UNARY_EXPR": "sizeof", "UNARY_OPERATOR": "unary", "ARRAY_SUBSCRIPT_EXPR": "index",
             "RETURN_STMT": "return", "CXX_FOR_RANGE_STMT": "range", "STATIC_ASSERT": "static_assert",
             "CONDITIONAL_OPERATOR": "conditional", "INIT_LIST_EXPR": "init", "FIELD_DECL": "init",
             "LAMBDA_EXPR": "lambda", "CXX_THROW_EXPR": "throw"}

_FUNCS = {"FUNCTION_DECL", "CXX_METHOD", "CONSTRUCTOR", "DESTRUCTOR", "CONVERSION_FUNCTION", "FUNCTION_TEMPLATE",
          "LAMBDA_EXPR"}
_SCOPES = {"NAMESPACE", "LINKAGE_SPEC", "UNEXPOSED_DECL"}


_eval = None


def _evaluator():
    """clang_Cursor_Evaluate, which the binding does not wrap: the value the
    compiler folds an expression to."""
    global _eval
    if _eval is None:
        import ctypes
        ci = cindex()
        lib = ci.conf.lib
        lib.clang_Cursor_Evaluate.argtypes = [ci.Cursor]
        lib.clang_Cursor_Evaluate.restype = ctypes.c_void_p
        lib.clang_EvalResult_getKind.argtypes = [ctypes.c_void_p]
        lib.clang_EvalResult_getKind.restype = ctypes.c_int
        lib.clang_EvalResult_getAsLongLong.argtypes = [ctypes.c_void_p]
        lib.clang_EvalResult_getAsLongLong.restype = ctypes.c_longlong
        lib.clang_EvalResult_getAsStr.argtypes = [ctypes.c_void_p]
        lib.clang_EvalResult_getAsStr.restype = ctypes.c_char_p
        lib.clang_EvalResult_dispose.argtypes = [ctypes.c_void_p]
        _eval = lib
    return _eval


def constant(c):
    """An expression's value where the compiler folds it: an int, or "s:" and
    a text's bytes (latin-1 decoded, so any byte survives); else None."""
    lib = _evaluator()
    r = lib.clang_Cursor_Evaluate(c)
    if not r:
        return None
    try:
        kind = lib.clang_EvalResult_getKind(r)
        if kind == 1:
            return lib.clang_EvalResult_getAsLongLong(r)
        if kind == 4:
            v = lib.clang_EvalResult_getAsStr(r)
            return "s:" + (v or b"").decode("latin-1")
        return None
    finally:
        lib.clang_EvalResult_dispose(r)


_constant = constant


def _decl_info(ref, memo, source=""):
    """(qualified name, declaring file, asm label, kind, function name as the
    lists give it, type classes) of a declaration."""
    key = ref.hash
    if key in memo:
        return memo[key]
    d = ref
    if kind(d) in ("TYPEDEF_DECL", "TYPE_ALIAS_DECL"):
        u = d.underlying_typedef_type.get_declaration()
        if u is not None and kind(u) != "NO_DECL_FOUND":
            d = u
    asm = ""
    for ch in d.get_children():
        if kind(ch) == "ASM_LABEL_ATTR":
            asm = ch.spelling
    loc = d.location
    name = _qualified(d, source)
    dk = kind(d)
    fname = name
    if dk in _FUNCS and dk != "LAMBDA_EXPR":
        fname = _fn_name(d, source)
    types = ""
    if dk in ("FIELD_DECL", "VAR_DECL", "PARM_DECL"):
        types = type_classes(d.type, source)
        if dk == "FIELD_DECL" and kind(d.semantic_parent) == "UNION_DECL":
            types = "|union|" + types
    info = (name, loc.file.name if loc.file else "", asm, dk, fname, types)
    memo[key] = info
    return info


def _dependent_name(call):
    """The name a call in a template spells where the compiler leaves it
    unresolved: a member's (x.f, p->f) or an overloaded function's."""
    kids = list(call.get_children())
    if not kids:
        return ""
    callee = kids[0]
    while kind(callee) == "UNEXPOSED_EXPR" and list(callee.get_children()):
        callee = list(callee.get_children())[0]
    k = kind(callee)
    r = callee.referenced
    if r is not None and kind(r) == "OVERLOADED_DECL_REF":
        return r.spelling
    if k == "OVERLOADED_DECL_REF":
        return callee.spelling
    if k == "MEMBER_REF_EXPR":
        names = [t.spelling for t in callee.get_tokens() if t.kind.name == "IDENTIFIER"]
        return names[-1] if names else ""
    return ""


def _operator(c, kids):
    """A binary operator's spelling: the first token after its left operand."""
    if not kids:
        return "?"
    end = kids[0].extent.end
    for t in c.get_tokens():
        loc = t.location
        if (loc.line, loc.column) >= (end.line, end.column) and t.kind.name == "PUNCTUATION":
            return t.spelling
    return "?"


def _fn_name(c, source):
    """A function's name as the lists give it: qualified; a program's main
    and a function of internal linkage with their file, each program having
    its own of that name."""
    name = _qualified(c, source)
    try:
        internal = c.linkage.name == "INTERNAL"
    except ValueError:
        internal = False
    f = c.location.file
    if (c.spelling == "main" or internal) and "(anonymous:" not in name and f:
        p = os.path.realpath(f.name)
        root = os.path.realpath(source) + "/" if source else ""
        name += "@" + (p[len(root):] if root and p.startswith(root) else os.path.basename(p))
    return name


_TYPE_RECORDS = {"CLASS_DECL", "STRUCT_DECL", "UNION_DECL", "CLASS_TEMPLATE", "CLASS_TEMPLATE_PARTIAL_SPECIALIZATION"}


def type_classes(t, source, tree=None):
    """The classes a type names, comma-separated: the type's own (through
    pointers, references and arrays; an array's marked "[]"), then those of
    its template arguments (unique_ptr<T>, optional<T> ...). tree: a list
    that gets True when one of them is declared in the source tree."""
    out = []
    root = os.path.realpath(source) + "/"

    def add(t, depth):
        if depth > 3 or t is None:
            return
        tk = t.kind.name
        while tk in ("POINTER", "LVALUEREFERENCE", "RVALUEREFERENCE", "CONSTANTARRAY", "INCOMPLETEARRAY",
                     "ELABORATED", "TYPEDEF", "UNEXPOSED", "RECORD", "AUTO", "DEPENDENTSIZEDARRAY"):
            if tk in ("POINTER", "LVALUEREFERENCE", "RVALUEREFERENCE"):
                t = t.get_pointee()
            elif tk in ("CONSTANTARRAY", "INCOMPLETEARRAY", "DEPENDENTSIZEDARRAY"):
                if depth == 0 and not out:
                    out.append("[]")
                t = t.element_type
            elif tk in ("ELABORATED", "TYPEDEF", "AUTO", "UNEXPOSED"):
                c = t.get_canonical()
                if c.kind.name == tk:
                    break
                t = c
            else:
                break
            tk = t.kind.name
        d = t.get_declaration()
        if d is not None and kind(d) in _TYPE_RECORDS:
            ref = d
            try:
                tmpl = ci_lib().clang_getSpecializedCursorTemplate(d)
                if tmpl is not None and kind(tmpl) in _TYPE_RECORDS:
                    ref = tmpl
            except Exception:
                pass
            out.append(_qualified(ref, source))
            f = ref.location.file
            if tree is not None and f is not None and os.path.realpath(f.name).startswith(root):
                tree.append(True)
        try:
            n = t.get_num_template_arguments()
        except Exception:
            n = -1
        for i in range(max(n, 0)):
            add(t.get_template_argument_type(i), depth + 1)
    add(t, 0)
    return ",".join(out)


def ci_lib():
    """The library with clang_getSpecializedCursorTemplate and
    clang_getOverriddenCursors typed."""
    lib = _evaluator()
    if not getattr(lib, "_korv_typed", False):
        import ctypes
        ci = cindex()
        lib.clang_getSpecializedCursorTemplate.argtypes = [ci.Cursor]
        lib.clang_getSpecializedCursorTemplate.restype = ci.Cursor
        lib.clang_getSpecializedCursorTemplate.errcheck = ci.Cursor.from_result
        lib.clang_getOverriddenCursors.argtypes = [ci.Cursor, ctypes.POINTER(ctypes.POINTER(ci.Cursor)),
                                                   ctypes.POINTER(ctypes.c_uint)]
        lib.clang_getOverriddenCursors.restype = None
        lib.clang_disposeOverriddenCursors.argtypes = [ctypes.POINTER(ci.Cursor)]
        lib.clang_disposeOverriddenCursors.restype = None
        lib._korv_typed = True
    return lib


def overridden(c):
    """The methods a method overrides."""
    import ctypes
    ci = cindex()
    lib = ci_lib()
    arr = ctypes.POINTER(ci.Cursor)()
    n = ctypes.c_uint(0)
    lib.clang_getOverriddenCursors(c, ctypes.byref(arr), ctypes.byref(n))
    out = []
    for i in range(n.value):
        o = ci.Cursor.from_buffer_copy(arr[i])
        o._tu = c._tu
        out.append(o)
    if n.value:
        lib.clang_disposeOverriddenCursors(arr)
    return out


def kind(c):
    """A cursor's kind by name ("" for a kind the binding does not know)."""
    try:
        return c.kind.name
    except ValueError:
        return ""


def parse_unit(file, args, source):
    """The facts of one unit: {"uses": [...], "macros": [...], "includes": [...],
    "inputs": {file: hash}}; rel paths for the tree's files."""
    ci = cindex()
    index = ci.Index.create()
    opts = ci.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD | ci.TranslationUnit.PARSE_INCOMPLETE
    tu = index.parse(file, args, options=opts)
    source = os.path.realpath(source)
    prefix = source + "/"
    rel_memo = {}

    def rel(path):
        r = rel_memo.get(path)
        if r is None:
            p = os.path.realpath(path) if path else ""
            r = p[len(prefix):] if p.startswith(prefix) else ""
            rel_memo[path] = r
        return r

    uses, macros, includes, literals, mains, decls = [], [], [], [], [], []
    memo = {}
    errors = [str(d) for d in tu.diagnostics if d.severity >= 4]

    def fn_name(c):
        return _fn_name(c, source)

    texts = []
    folder = _Texts(rel, texts, fn_name)

    def use(c, kind, caller, ref, args=None, block="", ctx=(), via="", name=None):
        if ref is not None:
            name, decl_file, asm, dkind, fname, types = _decl_info(ref, memo, source)
        else:
            decl_file = asm = dkind = types = ""
            fname = name
        loc = c.location
        if loc.file is None:
            return
        uses.append([rel(loc.file.name), loc.line, kind, name, rel(decl_file) or decl_file, asm, dkind, caller,
                     args, loc.column, block, fname, "|".join(ctx[:_CTX_DEPTH]), types, via])

    def declared(c, what, name, where, block, types):
        loc = c.location
        if loc.file is None or not rel(loc.file.name):
            return
        decls.append([rel(loc.file.name), loc.line, loc.column, what, name, where, block, types])

    def end_of(c):
        e = c.extent.end
        return f"{e.line}:{e.column}"

    def walk(c, caller, parent_kind, block, ctx, cls=None, via=""):
        k = kind(c)
        if k in _FUNCS and k != "LAMBDA_EXPR":
            caller = fn_name(c)
            block = end_of(c)
            via = ""
            if c.is_definition():
                declared(c, "function", caller, caller, block, "")
            if k == "CXX_METHOD":
                for o in overridden(c):
                    declared(c, "override", fn_name(o), caller, "", "")
        elif k == "LAMBDA_EXPR" and ctx and ctx[0].startswith("arg:"):
            # A lambda handed to a function runs where that function calls it.
            via = ctx[0][4:].rsplit(":", 1)[0]
        elif k == "COMPOUND_STMT":
            block = end_of(c)
        if k in _STATEMENTS:
            ctx = ()
        ref = c.referenced
        if k == "CALL_EXPR" and ref is None and caller:
            # A call in a template that the compiler resolves only where the
            # template is made for a type: named as it is spelled.
            spelled = c.spelling or _dependent_name(c)
            if spelled:
                use(c, "dependent", caller, None, None, block, ctx, via, name=spelled)
        if k == "CALL_EXPR" and ref is not None:
            kids = list(c.get_arguments())
            use(c, "ctor" if kind(ref) == "CONSTRUCTOR" else "call", caller, ref, [_constant(a) for a in kids],
                block, ctx, via)
        elif k in ("DECL_REF_EXPR", "MEMBER_REF_EXPR", "OVERLOADED_DECL_REF") and ref is not None:
            # The callee of a call is the call's; any other use names it as a value.
            use(c, "callee" if parent_kind == "CALLEE" else ("member" if k == "MEMBER_REF_EXPR" else "value"),
                caller, ref, None, block, ctx, via)
        elif k == "MEMBER_REF" and ref is not None:
            use(c, "designator", caller, ref, None, block, ctx, via)  # a field named in offsetof
        elif k in ("TYPE_REF", "TEMPLATE_REF") and ref is not None:
            use(c, "type", caller, ref, None, block, ctx, via)
        elif k == "STRING_LITERAL" and any(ord(ch) > 127 or ch == "\\" for ch in c.spelling):
            # A text that may hold other bytes than ASCII, as the program holds it.
            v = treescan.decode_literal(c.spelling)  # the literals joined, escapes as written
            loc = c.location
            if loc.file is not None and any(b > 127 for b in v):
                literals.append([rel(loc.file.name), loc.line, v.decode("latin-1"), caller])
        elif k in ("VAR_DECL", "PARM_DECL") and caller:
            tree = []
            types = type_classes(c.type, source, tree)
            if tree:
                declared(c, "local" if k == "VAR_DECL" else "param", c.spelling, caller, block, types)
        elif k == "FIELD_DECL":
            tree = []
            types = type_classes(c.type, source, tree)
            if tree:
                declared(c, "field", c.spelling, _qualified(c.semantic_parent, source), "", types)
        elif k == "CXX_BASE_SPECIFIER" and cls is not None:
            b = c.type.get_declaration() if c.type is not None else None
            if b is not None and kind(b) in _TYPE_RECORDS:
                declared(c, "base", _qualified(b, source), _qualified(cls, source), "", "")
        kids = list(c.get_children())
        if k == "CALL_EXPR" and kids:
            # The callee expression is the child that is no argument (first,
            # or between the operands of an operator).
            args = {a.hash: i for i, a in enumerate(c.get_arguments())}
            callee = fname_of(ref)
            for ch in kids:
                if ch.hash in args:
                    walk(ch, caller, k, block, (f"arg:{callee}:{args[ch.hash]}",) + ctx, None, via)
                    continue
                first = ch
                while kind(first) == "UNEXPOSED_EXPR" and list(first.get_children()):
                    first = list(first.get_children())[0]
                if kind(first) == "MEMBER_REF_EXPR":
                    # A member call: its object is the call's.
                    r = first.referenced
                    if r is not None:
                        use(first, "callee", caller, r, None, block, ctx, via)
                    for obj in first.get_children():
                        walk(obj, caller, "MEMBER_REF_EXPR", block, (f"obj:{callee}",) + ctx, None, via)
                else:
                    walk(first, caller, "CALLEE", block, ctx, None, via)
            return
        if k == "MEMBER_REF_EXPR":
            inner = (f"of:{c.spelling}",) + ctx
        elif k in _CASTS:
            inner = (f"cast:{k}",) + ctx
        elif k == "VAR_DECL":
            inner = (f"init:{_qualified(c, source)}",) + ctx  # what the variable is bound to or made of
        elif k in ("BINARY_OPERATOR", "COMPOUND_ASSIGNMENT_OPERATOR"):
            inner = (f"binary:{_operator(c, kids)}",) + ctx
        elif k in _CONTEXTS:
            inner = (_CONTEXTS[k],) + ctx
        else:
            inner = ctx
        for ch in kids:
            walk(ch, caller, k, block, inner, c if k in _TYPE_RECORDS else None, via)

    def fname_of(ref):
        if ref is None:
            return "?"
        return _decl_info(ref, memo, source)[4]

    def top(c):
        for ch in c.get_children():
            k = kind(ch)
            f = ch.location.file
            if k == "MACRO_INSTANTIATION":
                if f and rel(f.name):
                    d = ch.referenced
                    macros.append([rel(f.name), ch.location.line, ch.spelling,
                                   rel(d.location.file.name) if d is not None and d.location.file else ""])
                continue
            if k == "INCLUSION_DIRECTIVE":
                if f and rel(f.name):
                    inc = ch.get_included_file()
                    includes.append([rel(f.name), ch.location.line, ch.spelling, inc.name if inc else ""])
                continue
            if k == "MACRO_DEFINITION":
                continue
            if k in _SCOPES:
                top(ch)
                continue
            if f is None or not rel(f.name):
                continue
            # The program's main, declared at namespace scope (or in an
            # extern "C" block), by its place.
            if k == "FUNCTION_DECL" and ch.spelling == "main" and kind(ch.semantic_parent) in ("TRANSLATION_UNIT", "LINKAGE_SPEC", "UNEXPOSED_DECL"):
                mains.append([rel(f.name), ch.location.line])
            walk(ch, "", "", "", ())
            folder.walk(ch, "", "")

    top(tu.cursor)
    inputs = {file: _hash(file)}
    for inc in tu.get_includes():
        p = inc.include.name
        inputs[p] = _hash(p)
    # Stored compactly: the names and files of a unit once, each use by index.
    names, table = {}, []

    def ix(v):
        i = names.get(v)
        if i is None:
            i = names[v] = len(table)
            table.append(v)
        return i
    seen = set()
    packed = []
    for u in uses:
        row = [ix(u[0]), u[1], u[2], ix(u[3]), ix(u[4]), ix(u[5]), ix(u[6]), ix(u[7]), u[8], u[9], ix(u[10]),
               ix(u[11]), ix(u[12]), ix(u[13]), ix(u[14])]
        key = json.dumps(row)
        if key not in seen:
            seen.add(key)
            packed.append(row)
    decl_rows, decl_seen = [], set()
    for d in decls:
        key = json.dumps(d)
        if key not in decl_seen:
            decl_seen.add(key)
            decl_rows.append(d)
    return {"table": table, "uses": packed, "macros": macros, "includes": includes, "literals": literals,
            "texts": texts, "mains": mains, "decls": decl_rows, "inputs": inputs, "errors": errors}


class Use:
    """One use: where (rel file, line, column; the end of its block, line:col),
    how (call, ctor, callee, value, member, type, designator; dependent: a
    call in a template the compiler resolves only where it is made for a
    type, by its spelling), what it names
    (qualified name, declaring file, assembler label, declaration kind, the
    function's name as the lists give it, a variable's or field's type
    classes), the function it stands in, a call's constant arguments, what
    it is part of (ctx: "arg:<function>:<n>", "obj:<method>", "of:<member>",
    "cast:<kind>", "sizeof", "unary", "binary:<operator>", "index", "init:<variable>", "return",
    "range", "static_assert" ..., the innermost first); via: for a use in a
    lambda handed to a function, that function."""
    __slots__ = ("file", "line", "kind", "name", "decl_file", "asm", "decl_kind", "caller", "args", "col", "block",
                 "fname", "ctx", "types", "via")

    def __init__(self, table, row):
        self.file, self.line, self.kind = table[row[0]], row[1], row[2]
        self.name, self.decl_file, self.asm = table[row[3]], table[row[4]], table[row[5]]
        self.decl_kind, self.caller, self.args = table[row[6]], table[row[7]], row[8]
        self.col, self.block, self.fname = row[9], table[row[10]], table[row[11]]
        ctx = table[row[12]]
        self.ctx = tuple(ctx.split("|")) if ctx else ()
        self.types = table[row[13]]
        self.via = table[row[14]]

    @property
    def pos(self):
        return (self.line, self.col)

    def within(self, block):
        """Whether the use stands before the end (line:col) of a block."""
        if not block:
            return False
        line, col = map(int, block.split(":"))
        return (self.line, self.col) <= (line, col)

    @property
    def where(self):
        """The function the use stands in, or its file's scope by name."""
        return self.caller or f"(file-scope:{self.file})"

    @property
    def base(self):
        """The unqualified name."""
        return self.name.rsplit("::", 1)[-1]

    def __repr__(self):
        return f"{self.file}:{self.line}: {self.kind} {self.name} in {self.caller or '(file scope)'}"


def _hash(path):
    try:
        st = os.stat(path)
    except OSError:
        return "missing"
    if path.startswith("/usr/"):
        return f"{st.st_size}:{st.st_mtime_ns}"
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


# ---------------------------------------------------------------------------
# The texts a unit builds, as far as the compiler can fold them

UNKNOWN = "\0"  # a part of a built text the source does not give
_PRINTF_NAMES = {"printf", "fprintf", "sprintf", "snprintf", "dprintf", "asprintf", "vsnprintf", "vsprintf",
                 "syslog", "Printf", "printf_s", "wsprintf", "format", "vformat", "Format", "sformat", "Sprintf"}
_STRING_TYPES = ("string", "String", "QByteArray", "stream", "Stream")
_PRINTF = re.compile(r"%(?:(\d+)\$)?([-+ #0']*)(\*|\d+)?(?:\.(\*|\d+))?(?:hh|h|ll|l|L|j|z|t|q|I64|I32)?([diouxXeEfFgGaAcspn%])")
_QARG = re.compile(r"%(\d{1,2})")


def fill_printf(fmt, args):
    """The printf format filled: %s with a known text (its precision cut),
    %c with a known character, positional %N$ as numbered; else UNKNOWN."""
    it = iter(range(len(args)))

    def sub(m):
        pos, _flags, _width, prec, conv = m.groups()
        if conv == "%":
            return "%"
        k = int(pos) - 1 if pos else next(it, None)
        v = args[k] if k is not None and 0 <= k < len(args) else None
        if conv == "s" and isinstance(v, str):
            return v[:int(prec)] if prec and prec.isdigit() else v
        if conv == "c" and isinstance(v, int):
            return chr(v & 0xFF)
        if conv == "c" and isinstance(v, str) and len(v) == 1:
            return v
        return UNKNOWN
    return _PRINTF.sub(sub, fmt)


def fill_braces(fmt, args):
    return treescan.fill_braces(fmt, args, UNKNOWN)


def fill_arg(text, value):
    """QString::arg: the lowest-numbered %N replaced."""
    nums = [int(m.group(1)) for m in _QARG.finditer(text)]
    if not nums:
        return text
    low = min(nums)
    return re.sub(r"%0*" + str(low) + r"(?!\d)", lambda m: value if isinstance(value, str) else UNKNOWN, text)


class _Texts:
    """The folding of one unit's expressions into texts (latin-1 strings,
    UNKNOWN for what the source does not give)."""

    def __init__(self, rel, out, fn_name):
        self.rel, self.out, self.fn_name = rel, out, fn_name
        self.vars = {}

    def emit(self, c, value, caller, callee):
        loc = c.location
        if loc.file is None or value is None or not value.strip(UNKNOWN):
            return
        f = self.rel(loc.file.name)
        if f:
            self.out.append([f, loc.line, value, caller, callee or ""])

    def var_key(self, c):
        ref = c.referenced
        return ref.hash if ref is not None and kind(ref) in ("VAR_DECL", "PARM_DECL", "FIELD_DECL") else None

    def fold(self, c, depth=0):
        """The text an expression is, or None when it is no text."""
        if depth > 40:
            return None
        k = kind(c)
        if k == "STRING_LITERAL":
            return treescan.decode_literal(c.spelling).decode("latin-1")
        if k == "CHARACTER_LITERAL":
            v = constant(c)
            return chr(v & 0xFF) if isinstance(v, int) else None
        kids = list(c.get_children())
        if k in ("UNEXPOSED_EXPR", "PAREN_EXPR", "CSTYLE_CAST_EXPR", "CXX_FUNCTIONAL_CAST_EXPR",
                 "CXX_STATIC_CAST_EXPR", "CXX_CONST_CAST_EXPR", "CXX_REINTERPRET_CAST_EXPR", "INIT_LIST_EXPR"):
            for ch in reversed(kids):
                v = self.fold(ch, depth + 1)
                if v is not None:
                    return v
            return None
        if k == "DECL_REF_EXPR":
            key = self.var_key(c)
            if key in self.vars:
                return self.vars[key]
            v = constant(c)
            if isinstance(v, str):
                return v[2:]
            ref = c.referenced
            if ref is not None and kind(ref) == "VAR_DECL":
                init = [ch for ch in ref.get_children() if kind(ch) not in ("TYPE_REF", "NAMESPACE_REF", "TEMPLATE_REF")]
                toks = {t.spelling for t in ref.get_tokens()} if ref.extent.start.file else set()
                if init and ("const" in toks or "constexpr" in toks):
                    return self.fold(init[-1], depth + 1)
            return None
        if k == "CALL_EXPR":
            name = c.spelling
            args = list(c.get_arguments())
            if name == "operator+" and len(args) == 2:
                a, b = self.fold(args[0], depth + 1), self.fold(args[1], depth + 1)
                if a is None and b is None:
                    return None
                return (a if a is not None else UNKNOWN) + (b if b is not None else UNKNOWN)
            if name == "operator<<" and len(args) == 2:
                a = self.fold(args[0], depth + 1)
                b = self.fold(args[1], depth + 1)
                if a is None and b is None:
                    return None
                return (a or "") + (b if b is not None else UNKNOWN)
            if name == "arg" and kids:
                obj = self._object(kids[0], depth)
                if obj is not None:
                    return fill_arg(obj, self.fold(args[0], depth + 1) if args else None)
            if name in ("QStringLiteral", "QByteArrayLiteral", "c_str", "data", "toStdString", "toUtf8", "constData",
                        "str", "fromUtf8", "fromStdString", "u8string", "string"):
                if args:
                    v = self.fold(args[0], depth + 1)
                    if v is not None:
                        return v
                if kids:
                    return self._object(kids[0], depth)
            ref = c.referenced
            if ref is not None and kind(ref) == "CONSTRUCTOR" and args:
                return self.fold(args[0], depth + 1)
            if ref is not None and kind(ref) == "CONSTRUCTOR" and any(t in c.type.spelling for t in _STRING_TYPES):
                return ""  # an empty text made
            if args and (name in _PRINTF_NAMES or name.endswith(("printf", "Printf", "format", "Format"))):
                return self._format(args, depth)
            for ch in reversed(kids):
                if kind(ch) in ("UNEXPOSED_EXPR", "CALL_EXPR") and len(kids) == 1:
                    return self.fold(ch, depth + 1)
            return None
        return None

    def _object(self, callee, depth):
        """The text of a member call's object (the callee's child)."""
        kids = list(callee.get_children())
        while kind(callee) == "UNEXPOSED_EXPR" and kids:
            callee = kids[0]
            kids = list(callee.get_children())
        if kind(callee) == "MEMBER_REF_EXPR" and kids:
            return self.fold(kids[0], depth + 1)
        return None

    def _format(self, args, depth):
        vals = [self.fold(a, depth + 1) for a in args]
        ints = [constant(a) for a in args]
        for i, v in enumerate(vals):
            if isinstance(v, str) and ("%" in v or "{" in v):
                rest = [vals[j] if vals[j] is not None else ints[j] for j in range(i + 1, len(args))]
                filled = fill_printf(v, rest) if "%" in v else fill_braces(v, rest)
                if filled != v:
                    return filled
                return None
        return None

    def walk(self, c, caller, callee):
        k = kind(c)
        if k in _FUNCS and k != "LAMBDA_EXPR":
            caller = self.fn_name(c)
            self.vars = {}
        if k == "STRING_LITERAL":
            self.emit(c, self.fold(c), caller, callee)
            return
        if k == "VAR_DECL":
            init = [ch for ch in c.get_children() if kind(ch) not in ("TYPE_REF", "NAMESPACE_REF", "TEMPLATE_REF")]
            v = self.fold(init[-1]) if init else None
            if v is None and any(t in c.type.spelling for t in _STRING_TYPES) and \
                    not any(kind(ch) == "CALL_EXPR" and list(ch.get_arguments()) for ch in init):
                v = ""  # a text made empty
            if v is not None:
                self.vars[c.hash] = v
        if k == "CALL_EXPR":
            name = c.spelling
            args = list(c.get_arguments())
            kids = list(c.get_children())
            target = None
            if name in ("operator+=", "operator=") and len(args) == 2:
                target, add = args[0], args[1]
            elif name in ("append", "push_back", "prepend") and args and kids:
                obj = kids[0]
                while kind(obj) == "UNEXPOSED_EXPR" and list(obj.get_children()):
                    obj = list(obj.get_children())[0]
                target = list(obj.get_children())[0] if kind(obj) == "MEMBER_REF_EXPR" and list(obj.get_children()) else None
                add = args[0]
            if target is not None:
                t = target
                while kind(t) == "UNEXPOSED_EXPR" and list(t.get_children()):
                    t = list(t.get_children())[0]
                key = self.var_key(t) if kind(t) in ("DECL_REF_EXPR", "MEMBER_REF_EXPR") else None
                v = self.fold(add)
                if key is not None:
                    before = "" if name == "operator=" else self.vars.get(key, UNKNOWN)
                    now = before + (v if v is not None else UNKNOWN) if name != "prepend" else \
                        (v if v is not None else UNKNOWN) + before
                    self.vars[key] = now
                    if v is not None and name != "operator=":
                        self.emit(c, now, caller, callee)
            elif name in ("operator+", "operator<<", "arg") or name in _PRINTF_NAMES or \
                    name.endswith(("printf", "Printf", "format", "Format")):
                v = self.fold(c)
                if v is not None:
                    self.emit(c, v, caller, callee)
            # A text handed to a constructor (the string a parameter takes)
            # is still handed to the call around it.
            ref = c.referenced
            ctor = ref is not None and kind(ref) == "CONSTRUCTOR"
            inner = name.rsplit("::", 1)[-1] if name and not name.startswith("operator") and not ctor else callee
            if name == "operator()":
                # A lambda or function object called by its variable's name.
                for ch in kids:
                    r = ch.referenced
                    if r is not None and kind(r) in ("VAR_DECL", "FIELD_DECL", "PARM_DECL"):
                        inner = r.spelling
                        break
            for a in args:
                self.walk(a, caller, inner)
            for ch in kids:
                if ch not in args:
                    self.walk(ch, caller, callee)
            return
        for ch in c.get_children():
            self.walk(ch, caller, callee)


# ---------------------------------------------------------------------------
# The cache and the whole tree

def _key(file, args):
    return hashlib.sha1(json.dumps([CACHE_VERSION, file, args]).encode()).hexdigest()


def _work(item):
    file, args, source, cache = item
    data = parse_unit(file, args, source)
    path = os.path.join(cache, _key(file, args) + ".json")
    for target, content in ((path, data), (path[:-5] + ".inputs", data["inputs"])):
        tmp = f"{target}.{os.getpid()}"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(content, f)
        os.replace(tmp, target)
    return file


class Facts:
    """The facts of every production unit, read from the cache one unit at
    a time as they are walked (the whole tree's would not fit the checks'
    memory at once)."""

    def __init__(self, paths):
        self.paths = paths  # unit file -> cache file

    def __len__(self):
        return len(self.paths)

    def items(self):
        for file, path in self.paths.items():
            with open(path, encoding="utf-8") as f:
                yield file, json.load(f)

    def values(self):
        for _, data in self.items():
            yield data


# A parser's peak on the tree's largest unit (a window's, with Qt's headers:
# 335 MiB resident measured) and some room; the scan's own process beside.
PARSER_MIB = 400
MAIN_MIB = 300


def parser_count(jobs=None):
    """How many units of the tree to parse at once: KORV_TREESCAN_JOBS or
    one per processor this process may use, but never more than the memory
    bound of the test it runs in holds (KORV_TEST_MEMORY_BOUND, MiB, which
    tests/support/testbound sets): the parsers' memory, not the machine's
    processors, is what a fresh clone on a large machine runs out of first.
    jobs: a caller's own count (the self-tests' small units)."""
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    if jobs:
        return max(1, min(jobs, cpus))
    want = int(os.environ.get("KORV_TREESCAN_JOBS", "0") or 0) or cpus
    bound = os.environ.get("KORV_TEST_MEMORY_BOUND", "")
    if bound.isdigit():
        want = min(want, max(1, (int(bound) - MAIN_MIB) // PARSER_MIB))
    return max(1, min(want, cpus))


def facts(build, source, jobs=None, only=None, progress=True):
    """The Facts of every production unit (only: a predicate on the file),
    from the cache where it holds, else parsed, jobs at once, into it. The
    cache keeps only the current units' entries."""
    cache = os.path.join(build, "treescan-cache")
    os.makedirs(cache, exist_ok=True)
    paths, todo = {}, []
    for file, directory, args, target in units(build, source):
        if only is not None and not only(file):
            continue
        path = os.path.join(cache, _key(file, args) + ".json")
        paths[file] = path
        if not _valid(path):
            todo.append((file, args, source, cache))
    if todo:
        if progress:
            print(f"clangscan: parsing {len(todo)} of {len(paths)} units ({len(paths) - len(todo)} from the cache)",
                  flush=True)
        jobs = parser_count(jobs)
        if progress:
            print(f"clangscan: {jobs} parser(s) at once", flush=True)
        if jobs == 1 or len(todo) == 1:
            for item in todo:
                _work(item)
        else:
            with ProcessPoolExecutor(max_workers=jobs) as pool:
                for _ in pool.map(_work, todo, chunksize=4):
                    pass
    if only is None:
        keep = {os.path.basename(p)[:-5] for p in paths.values()}
        for name in os.listdir(cache):
            if name.rsplit(".", 1)[0] not in keep:
                try:
                    os.unlink(os.path.join(cache, name))
                except OSError:
                    pass
    return Facts(paths)


def _valid(path):
    """Whether a cache entry stands for the unit as it is now: every file it
    included unchanged (their hashes beside it, in .inputs)."""
    try:
        with open(path[:-5] + ".inputs", encoding="utf-8") as f:
            inputs = json.load(f)
        if not os.path.exists(path):
            return False
    except (OSError, ValueError):
        return False
    for p, h in inputs.items():
        if _hash(p) != h:
            return False
    return True


def texts(all_facts):
    """{rel file: [(line, bytes, function, callee)]} of every text the tree
    builds: each literal, and each text folded through +, +=, <<, append,
    arg and printf or std::format formats (UNKNOWN bytes for what the
    source does not give), each once."""
    out, seen = {}, set()
    for data in all_facts.values():
        for f, line, value, caller, callee in data.get("texts", []):
            key = (f, line, value, callee)
            if key in seen:
                continue
            seen.add(key)
            out.setdefault(f, []).append((line, value.encode("latin-1"), caller, callee))
    return out


class Decl:
    """A declaration a check of scopes needs: a local or parameter (name,
    the function it stands in, the end of its block), a field (name, its
    class), a class's base (the base, the class), a method's overridden
    method (that method, the overriding one), a function's definition (its
    name twice, the end of its body); with the classes of its type."""
    __slots__ = ("file", "line", "col", "kind", "name", "where", "block", "types")

    def __init__(self, row):
        self.file, self.line, self.col, self.kind, self.name, self.where, self.block, self.types = row

    @property
    def classes(self):
        return set(self.types.split(",")) if self.types else set()

    def __repr__(self):
        return f"{self.file}:{self.line}: {self.kind} {self.name} in {self.where}"


def decls(all_facts):
    """The Decls of the whole tree, each once."""
    out = {}
    for data in all_facts.values():
        for row in data.get("decls", []):
            out.setdefault(json.dumps(row), row)
    return [Decl(r) for r in out.values()]


def mains(all_facts):
    """(rel file, line) of each declaration of a program's main, each once."""
    return sorted({tuple(m) for data in all_facts.values() for m in data.get("mains", [])})


def literals(all_facts):
    """[rel file, line, bytes (latin-1), function] of each text with other
    bytes than ASCII, each once."""
    out = {}
    for data in all_facts.values():
        for lit in data.get("literals", []):
            out.setdefault(tuple(lit), lit)
    return list(out.values())


def merged(all_facts):
    """(uses, macros, includes) of the whole tree, each once."""
    uses, macros, includes = {}, {}, {}
    for data in all_facts.values():
        table = data["table"]
        for row in data["uses"]:
            u = Use(table, row)
            uses.setdefault((u.file, u.line, u.kind, u.name, u.caller, json.dumps(u.args)), u)
        for m in data["macros"]:
            macros.setdefault(tuple(m), m)
        for i in data["includes"]:
            includes.setdefault(tuple(i), i)
    return list(uses.values()), list(macros.values()), list(includes.values())


# ---------------------------------------------------------------------------
# The self-tests' trees: planted files compiled as a small build

def plant_build(root, files, compile_units, tests=()):
    """Writes the files below root/src and a build folder root/build with a
    compile_commands.json for compile_units (relative paths; each compiled
    with -I root/src and the include folders of its top folder's planted
    'include' dirs) and a layering-targets.tsv naming the test units' targets
    as test code. Returns (build, source)."""
    src = os.path.join(root, "src")
    build = os.path.join(root, "build")
    os.makedirs(build, exist_ok=True)
    for rel_path, text in files.items():
        path = os.path.join(src, rel_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    incs = sorted({os.path.join(src, p[:p.index("/include/") + len("/include")]) for p in files if "/include/" in p})
    entries, tsv = [], []
    for n, rel_path in enumerate(compile_units):
        target = f"t{n}"
        cmd = ["/usr/bin/c++", "-std=c++20", f"-I{src}"] + [f"-I{d}" for d in incs] + \
              ["-o", f"CMakeFiles/{target}.dir/{rel_path}.o", "-c", os.path.join(src, rel_path)]
        entries.append({"directory": build, "command": shlex.join(cmd), "file": os.path.join(src, rel_path)})
        tsv.append(f"{target}\t{src}\t{1 if rel_path in tests else 0}\t")
    with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f)
    with open(os.path.join(build, "layering-targets.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(tsv) + "\n")
    return build, src


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    import time
    began = time.time()
    all_facts = facts(argv[1], argv[2])
    errors = [(f, d["errors"][:1]) for f, d in all_facts.items() if d.get("errors")]
    for f, e in errors:
        print(f"clangscan: {os.path.relpath(f, argv[2])}: {e[0] if e else ''}")
    print(f"clangscan: {len(all_facts)} production units of the build in {time.time() - began:.0f} s")
    # A unit the compiler could not read would hide its uses from the checks.
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
