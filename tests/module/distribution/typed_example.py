"""A small program written against kelvane's type stub; the tests check it with mypy --strict and run it.

    typed_example.py PORT
"""

import asyncio
import sys
from typing import Any

import kelvane
from kelvane import KelvaneClient, QueryResult


def store_and_read(client: KelvaneClient, name: str, age: int) -> Any:
    stored: bool = client.set("people", name, {"age": age}).do()
    assert stored
    query: QueryResult = client.get("people", name)
    return query["age"]


async def read_many(client: KelvaneClient, names: list[str]) -> list[Any]:
    replies: list[Any] = await asyncio.gather(*(client.get("people", name) for name in names))
    echo: Any = await client.send(b"echo")
    return [*replies, echo]


def main(port: int) -> None:
    client = kelvane.init("127.0.0.1", port, socket_timeout=5)
    ages = [store_and_read(client, name, age) for name, age in (("ann", 40), ("ben", 41))]
    pipeline: QueryResult = client.pipe().mget("people", "ann").mlen("people")
    packet: bytes = pipeline.tobytes()
    url: str = client.get("people", "ann").get("age")[0].url()
    try:
        client.send_sync([0x68, 0x69])
        many = asyncio.run(read_many(client, ["ann", "ben"]))
    except kelvane.KelvaneError as error:
        raise SystemExit(f"request failed: {error}")
    finally:
        client.close()
    print(ages, pipeline.do(), len(packet) > 0, url, many)


if __name__ == "__main__":
    main(int(sys.argv[1]))
