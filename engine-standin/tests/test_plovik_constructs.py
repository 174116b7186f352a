"""Names that constructs of the notation make without declaring them: the
features a library action gives a statement, what `perform`, `require` and
semantic metadata bring, payloads, loop variables, ends and exposed names."""

import pytest

import _plovik
from _plovik import core

from plovik_fixtures import by_qname, load  # noqa: F401 (load is a fixture)

# Stand-ins for the library packages these constructs rely on.
LIBRARY = """\
package Actions {
    abstract action def Action { action start; action done; }
    action def SendAction :> Action { in payload; in receiver; ref sentMessage; }
    action def AcceptAction :> Action { inout payload; in receiver; ref acceptedMessage; }
    action def TransitionAction :> Action { action effect : Action; }
    action def ForLoopAction :> Action;
}
package Cases { abstract case def Case { subject subj; } }
package VerificationCases {
    abstract verification def VerificationCase :> Cases::Case {
        return verdict;
        objective obj { requirement requirementVerifications; }
    }
}
package Connections { abstract connection def BinaryConnection { end source; end target; } }
package Metaobjects { abstract metadata def SemanticMetadata { ref baseType; } }
package SysML { metadata def Usage; metadata def PartUsage; }
"""


def _find(model, text):
    """An element by qualified name, else the one feature declared by that name."""
    found = [e for e in model.nodes(_plovik.Element) if e.qualified_name is not None and str(e.qualified_name) == text]
    if not found:
        found = [e for e in model.nodes(core.Feature) if e.declared_name == text]
    assert len(found) == 1, (text, found)
    return found[0]


# (construct, model text, what `probe` refers to). `probe` is the one feature
# declared by that name; it refers by its last specialisation or, with none,
# by its value.
CASES = [
    (
        "a semantic metadata keyword on a usage makes its base type a general",
        """\
        part def Sys { attribute systemname; }
        part base : Sys;
        metadata def <sys> SysMeta :> Metaobjects::SemanticMetadata { :>> baseType = base meta SysML::PartUsage; }
        #sys thing { attribute probe = systemname; }
        """,
        "M::Sys::systemname",
    ),
    (
        "on a definition, the types of its base feature (a default value too)",
        """\
        part def Sys { attribute systemname; }
        part base : Sys;
        metadata def <sys> SysMeta :> Metaobjects::SemanticMetadata { :>> baseType default base meta SysML::Usage; }
        #sys def Thing { attribute :>> systemname; attribute probe = systemname; }
        """,
        "M::Thing::systemname",
    ),
    (
        "metadata owned in a body annotates its owner",
        """\
        part def Sys { attribute systemname; }
        part base : Sys;
        metadata def SysMeta :> Metaobjects::SemanticMetadata { :>> baseType = base meta SysML::PartUsage; }
        part thing { @SysMeta; attribute probe = systemname; }
        """,
        "M::Sys::systemname",
    ),
    (
        "a send action has the library's send features",
        """\
        action a { action snd send { :>> payload = 1; } attribute probe = snd.sentMessage; }
        """,
        "Actions::SendAction::sentMessage",
    ),
    (
        "an accept action has the library's accept features",
        """\
        attribute def S;
        action a { action acc accept S; attribute probe = acc.acceptedMessage; }
        """,
        "Actions::AcceptAction::acceptedMessage",
    ),
    (
        "a transition's effect written as a statement is its `effect`",
        """\
        attribute def S;
        state s {
            state w;
            transition t first w accept S do send new S() to w then w;
            attribute probe = t.effect.sentMessage;
        }
        """,
        "Actions::SendAction::sentMessage",
    ),
    (
        "`perform a.b` gives its owner a feature named b",
        """\
        action run { action go; }
        part p { perform run.go; }
        attribute probe = p.go;
        """,
        "M::p::go",
    ),
    (
        "a redefinition names a performed action",
        """\
        action run { action go { attribute speed; } }
        part p { perform run.go; }
        part p2 :> p { perform action :>> go { attribute probe = speed; } }
        """,
        "M::run::go::speed",
    ),
    (
        "an accept action's named payload is its feature",
        """\
        attribute def S { attribute scene; }
        action a { action trigger accept sig : S; attribute probe = trigger.sig.scene; }
        """,
        "M::S::scene",
    ),
    (
        "an accept statement's payload is seen in the action it does",
        """\
        attribute def S { attribute scene; }
        state s { state w; accept sig : S do action { attribute probe = sig.scene; } then w; }
        """,
        "M::S::scene",
    ),
    (
        "`require r { ... }` sees the members of r",
        """\
        requirement def R { attribute actual; }
        requirement r : R;
        requirement o { require r { attribute probe :>> actual = 1; } }
        """,
        "M::R::actual",
    ),
    (
        "an interface end reaches the connected port's features",
        """\
        port def P { out cmd; }
        part ctx {
            part u { port p : P; }
            part f { port p : ~P; }
            interface i connect u.p to f.p { attribute probe = target.cmd; }
        }
        """,
        "M::P::cmd",
    ),
    (
        "a feature's own declaration may name the feature",
        """\
        item def Person { timeslice asPresident : Person [0..*]; }
        item def Country { ref probe [0..1] : Person :> probe.asPresident; }
        """,
        "M::Person::asPresident",
    ),
    (
        "a view sees what it exposes",
        """\
        package Q { part p1; private part p2; }
        view v { expose Q::*; attribute probe = p2; }
        """,
        "M::Q::p2",
    ),
    (
        "a verification case has its library verdict",
        """\
        verification def V { return probe :>> verdict = true; }
        """,
        "VerificationCases::VerificationCase::verdict",
    ),
    (
        "a case's objective is the objective of the library case",
        """\
        verification def V { objective { verify requirement probe :>> requirementVerifications; } }
        """,
        "VerificationCases::VerificationCase::obj::requirementVerifications",
    ),
    (
        "a parameter that names no general is the general's same-named one",
        """\
        part def Image { attribute focused; }
        action def Focus { out image : Image; }
        action focus : Focus { out item image; attribute probe = image.focused; }
        """,
        "M::Image::focused",
    ),
    (
        "a `for` loop's variable is a feature of the loop",
        """\
        attribute xs;
        action a { for v in xs { action step { attribute probe = v; } } }
        """,
        "v",
    ),
    (
        "a message's named payload is its feature",
        """\
        attribute def Cmd { attribute rate; }
        part a; part b;
        message m of cmd : Cmd from a to b;
        attribute probe = m.cmd.rate;
        """,
        "M::Cmd::rate",
    ),
    (
        "an untyped attribute has the members of its value",
        """\
        part def Frame { attribute t; }
        part h { part frame : Frame; }
        attribute lbcf = (h).frame;
        attribute probe = lbcf.t;
        """,
        "M::Frame::t",
    ),
    (
        "and of the type its value instantiates",
        """\
        part def Frame { attribute t; }
        attribute made = new Frame();
        attribute probe = made.t;
        """,
        "M::Frame::t",
    ),
]


@pytest.mark.parametrize("construct, text, target", CASES, ids=[c[0] for c in CASES])
def test_constructs_make_names(load, construct, text, target):
    body = "".join("    " + line + "\n" for line in text.strip("\n").split("\n"))
    model, diags = load({"lib.sysml": LIBRARY, "model.sysml": "package M {\n" + body + "}\n"})
    assert not diags, str(diags)
    probe = _find(model, "probe")
    generals = list(probe.heritage.elements)
    found = generals[-1] if generals else probe.feature_value_expression.referent
    assert found.feature_target is _find(model, target)


def test_performed_and_required_usages_are_known_by_what_they_name(load):
    model, diags = load(
        """\
        package M {
            action run { action go; }
            part p { perform run.go; exhibit state s; }
            part q { perform run.go; }
            message m from p.go to q.go;
            allocation a allocate p.go to q.go;
            requirement r;
            requirement o { require r; }
        }
        """
    )
    assert not diags, str(diags)
    go = by_qname(model, "M::p::go")
    assert go.declared_name is None and go.name == "go"
    assert list(go.heritage.elements)[0].feature_target is by_qname(model, "M::run::go")
    for name in ("M::m", "M::a"):
        c = by_qname(model, name)
        ends = [c.source_feature] + list(c.target_features)
        assert [e.feature_target for e in ends] == [go, by_qname(model, "M::q::go")]
    required = by_qname(model, "M::o::r")
    assert required.owning_membership.kind is core.RequirementConstraintKind.Requirement
    assert list(required.heritage.elements) == [by_qname(model, "M::r")]


def test_a_decision_s_then_and_else_are_successions(load):
    model, diags = load(
        """\
        action def D {
            attribute x = 1;
            decide;
            if x == 1 then A1;
            if x > 1 then A2;
            else A3;
            then decide;
            else A3;
            action A1; action A2; action A3;
        }
        """
    )
    assert not diags, str(diags)
    d = by_qname(model, "D")
    successions = [u for u in d.owned_features if type(u) is core.ConnectorAsUsage]
    assert [[e.feature_target for e in s.related_features] for s in successions][-2:] == [[by_qname(model, "D::A3")]] * 2
    assert [u.name for u in d.owned_features if type(u) is core.ActionUsage and u.name] == ["A1", "A2", "A3"]


def test_an_accept_statement_s_payload_is_a_parameter_not_the_action_s_name(load):
    model, diags = load(
        """\
        package M {
            attribute def S;
            action a { accept sig : S; then accept S; then accept S; }
        }
        """
    )
    assert not diags, str(diags)  # two `accept S;` declare no name twice
    accepts = [u for u in by_qname(model, "M::a").owned_features if type(u) is core.ActionUsage]
    assert [u.name for u in accepts] == [None, None, None]
    payloads = [list(u.owned_features) for u in accepts]
    assert [[p.name for p in ps] for ps in payloads] == [["sig"], [None], [None]]
    assert all(list(ps[0].heritage.elements) == [by_qname(model, "M::S")] for ps in payloads)


# (action declaration in `action def D`, the action's name, its payload's
# name and type). An action may be declared with the statement it does:
# named or not, with or without the `action` keyword, the payload typed.
ACCEPT_FORMS = [
    ("then action accept x : T;", None, "x", "M::T"),
    ("then action a accept y : T via p;", "a", "y", "M::T"),
    ("then accept z : T;", None, "z", "M::T"),
    ("then action accept T via p;", None, None, "M::T"),
    ("action c accept : T;", "c", None, "M::T"),
    ("action b : A accept w : T;", "b", "w", "M::T"),
    ("action accept x : T { action inner; }", None, "x", "M::T"),
]


@pytest.mark.parametrize("decl, name, payload, type_", ACCEPT_FORMS, ids=[c[0] for c in ACCEPT_FORMS])
def test_an_action_declared_with_an_accept_owns_its_typed_payload(load, decl, name, payload, type_):
    model, diags = load(
        f"""\
        package M {{
            item def T;
            port def Pt {{ in item sig : T; }}
            action def A;
            action def D {{
                port p : Pt;
                action start;
                first start;
                {decl}
                then action last;
            }}
        }}
        """
    )
    assert not diags, str(diags)
    actions = [u for u in by_qname(model, "M::D").owned_features if type(u) is core.ActionUsage]
    assert [a.name for a in actions] == ["start", name, "last"]
    params = [f for f in actions[1].owned_features if type(f.owning_membership) is core.ParameterMembership]
    assert [(p.name, p.declared_name) for p in params] == [(payload, payload)]
    assert list(params[0].definitions.collect()) == [by_qname(model, type_)]


def test_statement_words_still_name_features_where_a_name_stands(load):
    model, diags = load(
        """\
        package M {
            action def P;
            action def D { step accept : P; action send :> accept; }
        }
        """
    )
    assert not diags, str(diags)
    d = by_qname(model, "M::D")
    assert [f.name for f in d.owned_features] == ["accept", "send"]
    assert list(by_qname(model, "M::D::send").heritage.elements) == [by_qname(model, "M::D::accept")]


# (case declarations, what the verification redefines and what it
# references: a qualified name, else the one feature declared by that name). A `verify` in a case's objective may
# redefine a requirement the objective of a general case declares: an
# objective is that of the cases its owner specialises or is typed by.
VERIFY_FORMS = [
    (
        "a redefinition of the general's objective requirement",
        """\
        verification def Base { objective { requirement r1 : R; } }
        verification def VC :> Base { objective { verify rq :>> r1; } }
        """,
        "r1", "M::rq",
    ),
    (
        "`verify requirement` redefining it, unnamed",
        """\
        verification def Base { objective { requirement r1 : R; } }
        verification def VC :> Base { objective { verify requirement :>> r1; } }
        """,
        "r1", None,
    ),
    (
        "`verify requirement r :>> q`, named",
        """\
        verification def Base { objective goal { requirement q : R; } }
        verification def VC :> Base { objective { verify requirement r :>> q; } }
        """,
        "M::Base::goal::q", None,
    ),
    (
        "from a case usage typed by the definition, with a body",
        """\
        verification def Base { objective { requirement r1 : R; } }
        part ctx { verification vc : Base { objective { verify rq :>> r1 { :>> m = 1; } } } }
        """,
        "r1", "M::rq",
    ),
    (
        "two specialisations away",
        """\
        verification def Base { objective { requirement r1 : R; } }
        verification def Mid :> Base { objective { verify rq; } }
        verification def VC :> Mid { objective { verify rq :>> r1; } }
        """,
        "r1", "M::rq",
    ),
    (
        "a requirement of the general case itself",
        """\
        verification def Base { requirement r1 : R; objective { verify r1; } }
        verification def VC :> Base { objective { verify rq :>> r1; } }
        """,
        "r1", "M::rq",
    ),
]


@pytest.mark.parametrize("construct, text, redefined, referenced", VERIFY_FORMS, ids=[c[0] for c in VERIFY_FORMS])
def test_a_verify_redefines_a_requirement_the_general_case_s_objective_declares(load, construct, text, redefined, referenced):
    body = "".join("    " + line + "\n" for line in text.strip("\n").split("\n"))
    model, diags = load(
        "package M {\n    requirement def R { attribute m; }\n    requirement rq : R;\n" + body + "}\n"
    )
    assert not diags, str(diags)
    (verify,) = [
        u for u in model.nodes(core.RequirementUsage)
        if any(type(r) is core.Redefinition for r in u.heritage.relationships)
    ]
    targets = {type(r): e for r, e in zip(verify.heritage.relationships, verify.heritage.elements)}
    inherited = _find(model, redefined)
    assert targets[core.Redefinition] is inherited
    assert verify.name == (verify.declared_name or inherited.name)
    if referenced is not None:
        assert targets[core.ReferenceSubsetting] is by_qname(model, referenced)
    for f in verify.owned_features:  # `:>> m` in the body: the requirement's own attribute
        assert list(f.heritage.elements) == [by_qname(model, "M::R::m")]
