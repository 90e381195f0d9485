"""The module's surface: exceptions, classes, init, rd and __all__."""

import builtins
import gc
import importlib
import os
import subprocess
import sys
import sysconfig
import threading

import pytest

import kelvane


def test_module_attributes():
    assert kelvane.__doc__ == ""
    assert kelvane.__all__ == ("rd", "init")
    for name in ("KelvaneError", "ConnectionError", "TimeoutError", "AuthenticationError",
                 "KelvaneClient", "QueryResult", "init", "rd"):
        assert hasattr(kelvane, name), name
    assert isinstance(kelvane.rd, kelvane.KelvaneClient)


def test_star_import_binds_only_rd_and_init():
    namespace = {}
    exec("from kelvane import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == ["init", "rd"]


@pytest.mark.parametrize("name", ["ConnectionError", "TimeoutError", "AuthenticationError"])
def test_exception_hierarchy(name):
    exc = getattr(kelvane, name)
    assert issubclass(exc, kelvane.KelvaneError)
    assert exc.__module__ == "kelvane" and exc.__name__ == name
    assert exc.__doc__ is None
    builtin = getattr(builtins, name, None)
    if builtin is not None:
        assert not issubclass(exc, builtin)
    assert not issubclass(exc, OSError)
    with pytest.raises(kelvane.KelvaneError):
        raise exc("boom")


def test_kelvane_error_base():
    assert kelvane.KelvaneError.__bases__ == (Exception,)
    assert kelvane.KelvaneError.__doc__ is None
    assert str(kelvane.TimeoutError("x")) == "x"


def test_builtin_connection_error_does_not_catch_module_errors():
    with pytest.raises(kelvane.ConnectionError):
        try:
            raise kelvane.ConnectionError("refused")
        except builtins.ConnectionError:
            pytest.fail("the module's ConnectionError is not the built-in one")


@pytest.mark.parametrize("cls", ["KelvaneClient", "QueryResult"])
def test_classes_refuse_construction_and_subclassing(cls):
    klass = getattr(kelvane, cls)
    message = f"cannot create 'builtins.{cls}' instances"
    with pytest.raises(TypeError, match=message):
        klass()
    with pytest.raises(TypeError, match=message):
        klass.__new__(klass)
    with pytest.raises(TypeError):
        type("Sub", (klass,), {})
    assert klass.__module__ == "builtins" and klass.__qualname__ == cls
    assert klass.__doc__ is None


def test_client_has_no_instance_dict():
    with pytest.raises(AttributeError):
        kelvane.rd.anything = 1
    assert repr(kelvane.rd).startswith("<builtins.KelvaneClient object at 0x")


def test_reimport_gives_new_client_same_types():
    old = sys.modules.pop("kelvane")
    try:
        fresh = importlib.import_module("kelvane")
        assert fresh.rd is not old.rd
        assert fresh.KelvaneError is old.KelvaneError
        assert fresh.KelvaneClient is old.KelvaneClient
        assert fresh.init is not old.init
    finally:
        sys.modules["kelvane"] = old


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="needs a free-threaded interpreter")
def test_import_leaves_the_interpreter_lock_disabled():
    """The module declares that it runs without the lock; otherwise the interpreter would turn the lock on (with a
    warning) when it imports the module. A child interpreter, since -X gil=0 would hide that."""
    env = {name: value for name, value in os.environ.items() if name != "PYTHON_GIL"}
    script = (f"import sys; sys.path.insert(0, {os.path.dirname(kelvane.__file__)!r}); "
              "import kelvane; print(sys._is_gil_enabled())")
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=120)
    assert (child.returncode, child.stdout, child.stderr) == (0, "False\n", "")
