"""Client of a key/value data server.

Take a client (the ready ``rd``, or a new one from ``init``), build a query from table and key operations, and run
it blocking (``do()``, ``send_sync``) or await it from asyncio (``await query``, ``send``). A reply comes back as
the parsed JSON document, otherwise as ``str`` when it is UTF-8 text, otherwise as ``bytes``. Failures of a request
raise ``ConnectionError``, ``TimeoutError`` or ``AuthenticationError``, all subclasses of ``KelvaneError``.

The module runs only in the main interpreter: importing it in a subinterpreter raises ``ImportError``, and so does
importing it in an interpreter initialized after the one that loaded it was finalized (an embedding program's second
``Py_Initialize``).
"""

import asyncio
from collections.abc import Callable, Generator, Iterator, Sequence
from typing import Any, SupportsIndex, final, overload

__all__ = ("rd", "init")

# A message for ``send`` and ``send_sync``: bytes, or a sequence of integers 0..255. A ``str`` is refused.
_Message = bytes | bytearray | Sequence[SupportsIndex]

class KelvaneError(Exception):
    """Base of the module's exceptions; an ``except KelvaneError`` clause catches all four."""

class ConnectionError(KelvaneError):
    """The request failed on the network: no connection, a dropped one or a reply that could not be read.

    Not the built-in ``ConnectionError``, nor an ``OSError``.
    """

class TimeoutError(KelvaneError):
    """A step of the request ran past the client's ``socket_timeout``. Not the built-in ``TimeoutError``."""

class AuthenticationError(KelvaneError):
    """The server refused the client's password."""

@final
class KelvaneClient:
    """A connection pool and settings for one data server, made by ``init`` (or the module's ``rd``).

    Its builders make ``QueryResult`` queries and do no I/O. Requests are retried up to 3 times with a randomised
    exponential back-off (at most 10 s per wait). A client may be shared by threads and event loops.
    """

    def pipe(self) -> QueryResult:
        """An empty query to chain ``mget(...)`` (or ``m<command>(...)``) operations onto: one request for all.

        The reply is the list of the operations' results, in order. The bytes 0x00 0x01 0x00 separate the operations and
        the server ends an operation's request text at its first line feed, so some operations cannot go in a pipeline:
        running such a pipeline, or its ``tobytes()``, raises ``ValueError`` "cannot frame the pipeline: ..." and sends
        nothing. That is an operation whose value's MessagePack holds the separator (``65536``, ``[0, 1, 0]``,
        ``{"a": [5, 0, 1, 0]}``) or whose request text (``url()``: its table, keys and path) holds it ("... contains
        the separator bytes 0x00 0x01 0x00"); whose request text holds a line feed ("... contains a line feed"); or,
        before another operation, whose value (``[0, 1]``) or request text ends with 0x00 0x01 ("... ends with bytes
        that run into the separator"). Send that operation on its own.
        """
    def send(self, message: _Message) -> asyncio.Future[Any]:
        """Send a raw message (the request line without its closing CRLF) from asyncio code; await the result.

        Needs a running event loop in the calling thread (``RuntimeError`` otherwise). The future's result is the
        decoded reply; a failed request sets one of the module's exceptions on it.
        """
    def send_sync(self, message: _Message) -> Any:
        """Send a raw message (the request line without its closing CRLF) and wait for the decoded reply."""
    def close(self) -> None:
        """Close the idle connections of the pool. The client stays usable and reconnects on demand."""
    def get(self, table: str, *args: Any) -> QueryResult:
        """A query with the command GET on ``table`` and the keys ``args``; nothing is sent until it runs."""
    def set(self, table: str, *args: Any) -> QueryResult:
        """A query SET on ``table``: the last of ``args`` is the value (sent MessagePack-encoded), the others keys."""
    def delete(self, table: str, *args: Any) -> QueryResult:
        """A query with the command DEL on ``table`` and the keys ``args``."""
    def len(self, table: str, *args: Any) -> QueryResult:
        """A query with the command LEN on ``table`` and the keys ``args``."""
    def keys(self, table: str, *args: Any) -> QueryResult:
        """A query with the command KEYS on ``table`` and the keys ``args``."""
    def setl(self, table: str, *args: Any) -> QueryResult:
        """A query SETL on ``table``: the last of ``args`` is the value, the others keys."""
    def setr(self, table: str, *args: Any) -> QueryResult:
        """A query SETR on ``table``: the last of ``args`` is the value, the others keys."""
    def vals(self, table: str, *args: Any) -> QueryResult:
        """A query with the command VALS on ``table`` and the keys ``args``."""
    def mget(self, *args: Any) -> QueryResult:
        """``get(table, *keys)`` with every argument optional: no arguments give an empty table."""
    def mset(self, *args: Any) -> QueryResult:
        """``set(table, *keys, value)`` with every argument optional: no arguments give an empty table."""
    def __getattr__(self, name: str) -> Callable[..., QueryResult]:
        """``client.m<command>(table, *keys)`` starts a query with any command word of the server.

        Only names beginning with "m" are commands; any other unknown name raises ``AttributeError``.
        """

@final
class QueryResult:
    """A query, built step by step without I/O, that is also a proxy of its result.

    Path steps (``get``, ``set``, ``all``, ``len``, ``keys``, ``vals``, ``val``, ``q[0]``, ``q[1:3]``) return a new
    query and leave this one as it is. ``mget`` and ``m<command>`` change the query in place (a pipeline).

    Running it: ``do()`` blocks, ``await query`` runs it from asyncio. ``len(q)``, ``iter(q)``, ``bool(q)``,
    ``repr(q)`` and ``q["name"]`` run it too (every time) and apply to the decoded reply.
    """

    def get(self, key: str) -> QueryResult:
        """A new query whose path goes on to the member ``key`` of the value."""
    def all(self) -> QueryResult:
        """A new query whose path goes on to every element of the value."""
    def vals(self) -> QueryResult:
        """A new query whose path goes on to the values of the value."""
    def keys(self) -> QueryResult:
        """A new query whose path goes on to the keys of the value."""
    def len(self) -> QueryResult:
        """A new query whose path ends in the length of the value."""
    def set(self, key: str) -> QueryResult:
        """A new query whose path goes on to the member ``key``, to be set."""
    def val(self, value: Any) -> QueryResult:
        """A new query that updates the value at the path to ``value`` (command UPDATE)."""
    def mget(self, table: str, *args: Any) -> QueryResult:
        """Queue the current operation and make ``get(table, *args)`` the next one: returns this same query.

        Some values cannot go in a pipeline (``KelvaneClient.pipe`` says which): send their operations on their own.
        """
    def tobytes(self) -> bytes:
        """The packet that running the query sends (values of store commands MessagePack-encoded)."""
    def url(self) -> str:
        """The request text of the current operation, as "/?cmd=...&t=...". Pending operations are not shown."""
    def do(self) -> Any:
        """Run the query and wait: the JSON value of the reply, else the reply as ``str``, else as ``bytes``."""
    def __await__(self) -> Generator[Any, None, Any]:
        """``await query`` runs it on the client's threads; the event loop keeps running meanwhile."""
    @overload
    def __getitem__(self, key: str) -> Any:
        """``q["name"]`` runs the query and returns that member of the reply."""
    @overload
    def __getitem__(self, key: SupportsIndex | slice) -> QueryResult:
        """``q[i]`` and ``q[a:b]`` give a new query whose path goes on to that element or range; no I/O."""
    def __iter__(self) -> Iterator[Any]:
        """Runs the query and iterates over the reply."""
    def __len__(self) -> int:
        """Runs the query: the length of the reply, 0 when it has none."""
    def __bool__(self) -> bool:
        """Runs the query: the truth value of the reply."""
    def __getattr__(self, name: str) -> Callable[..., QueryResult]:
        """``query.m<command>(table, *keys)`` queues the current operation and makes that command the next one.

        Returns this same query. Only names beginning with "m" are commands; others raise ``AttributeError``.
        """

def init(
    host: str = "localhost", port: SupportsIndex = 7899, socket_timeout: SupportsIndex = 10, password: str | None = None
) -> KelvaneClient:
    """A new client for the data server at ``host`` and ``port``; no connection is made yet.

    ``socket_timeout`` is the time limit in whole seconds of each step of a request (connect, authenticate, write,
    read); 0 means none. With a ``password`` (an empty one too), every new connection authenticates first.
    """

rd: KelvaneClient
"""The module's ready client: 127.0.0.1, port 7899, socket_timeout 10 and the build's default password."""
