"""Game protocol codec for test servers: typed variables, frames and every message class.

Written from the protocol description alone, independently of the client's C++ code, so that a fault
in either side's encoding shows up as a mismatch instead of cancelling itself out. Standard library
only. The game logic (who sends what when) lives in gameserver.py and tools/demo_server.py.

Wire format in brief:
  frame    = 0x02, id (u16 LE), length (s16 LE) = 4 + len(body), body
  body     = the message's variables in their fixed order, no tags, no names
  Boolean  = 1 byte (0 or 1)           Byte  = 1 byte        Short = 2 bytes LE, signed
  Long     = 4 bytes LE, signed        String = s16 n, n bytes (no terminator)
  StringVector = s16 count, then count Strings
  Buffer   = s16 n, n bytes
  MessageVector = s16 count, then per element: u16 element id, element body (no frame header)
"""

import struct
import zlib

START_BYTE = 0x02
HEADER_SIZE = 4          # the id and length fields; the start byte is not counted in the length
MAX_LENGTH = 0x7FFF      # lengths and counts are 16-bit signed on the wire
LAYER_SIZE = 400         # one inflated map or overlay layer
MAP_LAYERS = 3
OVERLAY_LAYERS = 2
MAP_DATA_CAPACITY = 1203      # the client's fixed DATA array of a map event
OVERLAY_DATA_CAPACITY = 802   # and of an overlay event

# Variable types. The numbers are the client's registration type ids where it has one; they never
# travel on the wire and serve here only as readable constants.
BOOLEAN = "Boolean"
BYTE = "Byte"
SHORT = "Short"
LONG = "Long"
STRING = "String"
STRING_VECTOR = "StringVector"
BUFFER = "Buffer"
MESSAGE_VECTOR = "IOMessageVector"

VAR_TYPES = (BOOLEAN, BYTE, SHORT, LONG, STRING, STRING_VECTOR, BUFFER, MESSAGE_VECTOR)

# Message ids.
COMMAND_SAY = 10001
EVENT_SYNC = 20001
EVENT_SAY = 20002
EVENT_TEXT = 20003
EVENT_CHANNEL = 20004
EVENT_MAP = 20005
EVENT_OVERLAY = 20006
EVENT_FACING = 20007
EVENT_POSITION = 20008
EVENT_PLAYER_INFO = 20009
FORM_SERVER_SELECT = 30001
FORM_LOGIN = 30002
FORM_PLAYER_SELECT = 30003
DATA_SERVER = 40001

# Message families, as the client's kind numbers.
KIND_COMMAND = 2
KIND_EVENT = 3
KIND_FORM = 4
KIND_DATA = 5


class ProtocolError(ValueError):
    """Bytes that do not decode as the protocol says (truncated, negative length, unknown id)."""


class MessageType:
    """One row of the message table: id, class name, family and the variables in wire order."""

    def __init__(self, msg_id, name, kind, variables, capacity=None):
        self.id = msg_id
        self.name = name
        self.kind = kind
        self.variables = tuple(variables)
        # Largest Buffer the receiving client accepts (map and overlay DATA), None for no Buffer.
        self.capacity = capacity

    def __repr__(self):
        return "MessageType(%d, %r)" % (self.id, self.name)


_EVENT_HEAD = (("SUBTYPE", BYTE), ("TICKS", LONG))

MESSAGE_TYPES = {
    t.id: t
    for t in (
        MessageType(COMMAND_SAY, "Command::Say", KIND_COMMAND, _EVENT_HEAD + (("TEXT", STRING),)),
        MessageType(EVENT_SYNC, "Event::Sync", KIND_EVENT, _EVENT_HEAD),
        MessageType(EVENT_SAY, "Event::Say", KIND_EVENT,
                    _EVENT_HEAD + (("PLAYER", STRING), ("TEXT", STRING))),
        MessageType(EVENT_TEXT, "Event::Text", KIND_EVENT,
                    _EVENT_HEAD + (("STRINGS", STRING_VECTOR),)),
        MessageType(EVENT_CHANNEL, "Event::Channel", KIND_EVENT,
                    _EVENT_HEAD + (("PLAYER", STRING), ("TEXT", STRING), ("NUM", LONG),
                                   ("NAME", STRING))),
        MessageType(EVENT_MAP, "Event::Map", KIND_EVENT,
                    _EVENT_HEAD + (("X", LONG), ("Y", LONG), ("DATA", BUFFER)),
                    capacity=MAP_DATA_CAPACITY),
        MessageType(EVENT_OVERLAY, "Event::Overlay", KIND_EVENT,
                    _EVENT_HEAD + (("X", LONG), ("Y", LONG), ("VERSION", LONG), ("OVERLAY", LONG),
                                   ("DATA", BUFFER)),
                    capacity=OVERLAY_DATA_CAPACITY),
        MessageType(EVENT_FACING, "Event::Facing", KIND_EVENT,
                    _EVENT_HEAD + (("PLAYERNUM", LONG), ("RIKTNING", SHORT))),
        MessageType(EVENT_POSITION, "Event::Position", KIND_EVENT,
                    _EVENT_HEAD + (("PLAYERNUM", LONG), ("X", LONG), ("Y", LONG))),
        MessageType(EVENT_PLAYER_INFO, "Event::PlayerInfo", KIND_EVENT,
                    _EVENT_HEAD + (("PLAYERNUM", LONG), ("ISYOU", BOOLEAN), ("NAME", STRING))),
        MessageType(FORM_SERVER_SELECT, "Form::ServerSelect", KIND_FORM,
                    (("OK", BOOLEAN), ("DATA", MESSAGE_VECTOR))),
        MessageType(FORM_LOGIN, "Form::Login", KIND_FORM,
                    (("OK", BOOLEAN), ("LOGIN", STRING), ("PASSWORD", STRING))),
        MessageType(FORM_PLAYER_SELECT, "Form::PlayerSelect", KIND_FORM,
                    (("OK", BOOLEAN), ("PLAYERS", STRING_VECTOR), ("SELECTED", STRING))),
        MessageType(DATA_SERVER, "Data::Server", KIND_DATA,
                    (("SERVER", STRING), ("DESCRIPTION", STRING))),
    )
}

# Ids the client's factory creates from frames it receives (everything but the chat command).
CLIENT_RECEIVES = frozenset(i for i in MESSAGE_TYPES if i != COMMAND_SAY)
# Ids the client sends: the chat command and its answers to forms (same id as the question).
CLIENT_SENDS = frozenset((COMMAND_SAY, FORM_SERVER_SELECT, FORM_LOGIN, FORM_PLAYER_SELECT))

_DEFAULTS = {
    BOOLEAN: lambda: False,
    BYTE: lambda: 0,
    SHORT: lambda: 0,
    LONG: lambda: 0,
    STRING: lambda: "",
    STRING_VECTOR: list,
    BUFFER: bytes,
    MESSAGE_VECTOR: list,
}


# ---------------------------------------------------------------------------------------------
# Text: the client's strings are byte strings. Python str is UTF-8 on the wire; bytes that are not
# UTF-8 survive a decode/encode round trip through surrogate escapes.

def to_wire_text(value):
    """str or bytes -> the bytes that go on the wire."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    raise TypeError("text must be str or bytes, not %s" % type(value).__name__)


def from_wire_text(data):
    """Wire bytes -> str, byte for byte reversible with to_wire_text."""
    return bytes(data).decode("utf-8", "surrogateescape")


# ---------------------------------------------------------------------------------------------
# Little-endian helpers: the only place that knows the byte order.

def _check_range(value, low, high, what):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an int, not %r" % (what, value))
    if value < low or value > high:
        raise ValueError("%s %d outside %d..%d" % (what, value, low, high))


def pack_u8(value):
    """One byte. Accepts -128..255 so that signed and unsigned views of the byte both work."""
    _check_range(value, -0x80, 0xFF, "byte")
    return struct.pack("<B", value & 0xFF)


def pack_s16(value):
    """Two bytes little-endian. Accepts -32768..65535 (the unsigned view is the same bits)."""
    _check_range(value, -0x8000, 0xFFFF, "short")
    return struct.pack("<H", value & 0xFFFF)


def pack_s32(value):
    """Four bytes little-endian. Accepts -2**31..2**32-1."""
    _check_range(value, -0x80000000, 0xFFFFFFFF, "long")
    return struct.pack("<I", value & 0xFFFFFFFF)


def _pack_count(value, what):
    if value > MAX_LENGTH:
        raise ValueError("%s %d does not fit a 16-bit signed length" % (what, value))
    return struct.pack("<h", value)


# ---------------------------------------------------------------------------------------------
# Variables

def encode_var(var_type, value):
    """Encode one variable's value as it appears on the wire."""
    if var_type == BOOLEAN:
        return b"\x01" if value else b"\x00"
    if var_type == BYTE:
        return pack_u8(value)
    if var_type == SHORT:
        return pack_s16(value)
    if var_type == LONG:
        return pack_s32(value)
    if var_type == STRING:
        data = to_wire_text(value)
        return _pack_count(len(data), "string length") + data
    if var_type == STRING_VECTOR:
        parts = [_pack_count(len(value), "vector count")]
        parts.extend(encode_var(STRING, item) for item in value)
        return b"".join(parts)
    if var_type == BUFFER:
        data = bytes(value)
        return _pack_count(len(data), "buffer length") + data
    if var_type == MESSAGE_VECTOR:
        parts = [_pack_count(len(value), "vector count")]
        for element in value:
            parts.append(pack_s16(element.id))
            parts.append(element.encode_body())
        return b"".join(parts)
    raise ValueError("unknown variable type %r" % (var_type,))


class Reader:
    """Reads variables from a byte string; every read is checked against the bytes left."""

    def __init__(self, data, offset=0):
        self.data = bytes(data)
        self.offset = offset

    def remaining(self):
        return len(self.data) - self.offset

    def take(self, count, what="bytes"):
        if count < 0:
            raise ProtocolError("negative %s length %d" % (what, count))
        if count > self.remaining():
            raise ProtocolError("%s needs %d bytes at offset %d, %d left"
                                % (what, count, self.offset, self.remaining()))
        chunk = self.data[self.offset:self.offset + count]
        self.offset += count
        return chunk

    def u8(self):
        return self.take(1, "byte")[0]

    def s16(self):
        return struct.unpack("<h", self.take(2, "short"))[0]

    def u16(self):
        return struct.unpack("<H", self.take(2, "short"))[0]

    def s32(self):
        return struct.unpack("<i", self.take(4, "long"))[0]

    def count(self, what):
        value = self.s16()
        if value < 0:
            raise ProtocolError("negative %s %d at offset %d" % (what, value, self.offset - 2))
        return value

    def var(self, var_type):
        """Decode one variable. Strings come back as str (see from_wire_text), buffers as bytes."""
        if var_type == BOOLEAN:
            return self.u8() != 0
        if var_type == BYTE:
            return self.u8()
        if var_type == SHORT:
            return self.s16()
        if var_type == LONG:
            return self.s32()
        if var_type == STRING:
            return from_wire_text(self.take(self.count("string length"), "string"))
        if var_type == STRING_VECTOR:
            return [self.var(STRING) for _ in range(self.count("vector count"))]
        if var_type == BUFFER:
            return self.take(self.count("buffer length"), "buffer")
        if var_type == MESSAGE_VECTOR:
            elements = []
            for _ in range(self.count("vector count")):
                element_id = self.u16()
                element_type = MESSAGE_TYPES.get(element_id)
                if element_type is None:
                    raise ProtocolError("unknown element id %d in message vector" % element_id)
                elements.append(Message(element_id, self._fields(element_type)))
            return elements
        raise ValueError("unknown variable type %r" % (var_type,))

    def _fields(self, message_type):
        return {name: self.var(var_type) for name, var_type in message_type.variables}


# ---------------------------------------------------------------------------------------------
# Messages

class Message:
    """A message of the table: its id and its variables by name, in wire order.

    Fields missing at construction take the variable's zero value (0, False, "", empty list or
    buffer). Unknown field names are refused so that a typo in a test cannot pass silently.
    """

    def __init__(self, msg_id, fields=None, **kwargs):
        message_type = MESSAGE_TYPES.get(msg_id)
        if message_type is None:
            raise ValueError("unknown message id %d" % msg_id)
        given = dict(fields or {})
        given.update(kwargs)
        names = [name for name, _ in message_type.variables]
        unknown = set(given) - set(names)
        if unknown:
            raise ValueError("%s has no variable %s"
                             % (message_type.name, ", ".join(sorted(unknown))))
        self.id = msg_id
        self.type = message_type
        self.fields = {}
        for name, var_type in message_type.variables:
            self.fields[name] = given[name] if name in given else _DEFAULTS[var_type]()
        # Bytes of the body that no variable consumed (decoding only).
        self.trailing = b""

    @property
    def name(self):
        return self.type.name

    @property
    def kind(self):
        return self.type.kind

    def __getitem__(self, name):
        return self.fields[name]

    def __setitem__(self, name, value):
        if name not in self.fields:
            raise KeyError("%s has no variable %s" % (self.name, name))
        self.fields[name] = value

    def get(self, name, default=None):
        return self.fields.get(name, default)

    def __eq__(self, other):
        if not isinstance(other, Message):
            return NotImplemented
        return self.id == other.id and _normalised(self.fields) == _normalised(other.fields)

    def __repr__(self):
        return "Message(%s, %r)" % (self.name, self.fields)

    def encode_body(self):
        return b"".join(encode_var(var_type, self.fields[name])
                        for name, var_type in self.type.variables)

    def encode(self):
        """The whole frame: start byte, id, length and body."""
        return frame(self.id, self.encode_body())

    def to_json(self):
        """A JSON-ready dict: buffers become hex text, nested messages dicts."""
        return {"id": self.id, "name": self.name, "fields": _json_fields(self)}


def _normalised(fields):
    result = {}
    for key, value in fields.items():
        if isinstance(value, (bytes, bytearray)):
            value = bytes(value)
        elif isinstance(value, str):
            value = to_wire_text(value)
        elif isinstance(value, list):
            value = [to_wire_text(v) if isinstance(v, str) else v for v in value]
        result[key] = value
    return result


def _json_fields(message):
    result = {}
    for name, var_type in message.type.variables:
        value = message.fields[name]
        if var_type == BUFFER:
            value = bytes(value).hex()
        elif var_type == MESSAGE_VECTOR:
            value = [element.to_json() for element in value]
        elif var_type == STRING:
            value = from_wire_text(to_wire_text(value))
        elif var_type == STRING_VECTOR:
            value = [from_wire_text(to_wire_text(v)) for v in value]
        result[name] = value
    return result


def message_from_json(obj):
    """Inverse of Message.to_json; also accepts {"id": n, "fields": {...}} written by hand."""
    message_type = MESSAGE_TYPES.get(obj["id"])
    if message_type is None:
        raise ValueError("unknown message id %r" % (obj["id"],))
    fields = dict(obj.get("fields", {}))
    for name, var_type in message_type.variables:
        if name not in fields:
            continue
        if var_type == BUFFER and isinstance(fields[name], str):
            fields[name] = bytes.fromhex(fields[name])
        elif var_type == MESSAGE_VECTOR:
            fields[name] = [message_from_json(e) for e in fields[name]]
    return Message(obj["id"], fields)


def frame(msg_id, body, length=None):
    """Frame a body. length overrides the length field (-32768..65535) for hostile test frames."""
    body = bytes(body)
    if length is None:
        length = HEADER_SIZE + len(body)
        if length > MAX_LENGTH:
            raise ValueError("frame body of %d bytes is too long for the length field" % len(body))
    return bytes((START_BYTE,)) + pack_s16(msg_id) + pack_s16(length) + body


def decode_body(msg_id, body):
    """Decode a frame body into a Message. Bytes left over are kept in message.trailing.

    Raises ProtocolError for an unknown id, a body shorter than the variables need or a negative
    length or count.
    """
    message_type = MESSAGE_TYPES.get(msg_id)
    if message_type is None:
        raise ProtocolError("unknown message id %d" % msg_id)
    reader = Reader(body)
    fields = reader._fields(message_type)
    message = Message(msg_id, fields)
    message.trailing = reader.data[reader.offset:]
    return message


# ---------------------------------------------------------------------------------------------
# Frames in a byte stream

class Frame:
    """One frame cut from a stream by its length field."""

    def __init__(self, msg_id, length, body, raw):
        self.id = msg_id
        self.length = length
        self.body = body
        self.raw = raw

    def decode(self):
        return decode_body(self.id, self.body)

    def __repr__(self):
        return "Frame(id=%d, length=%d, body=%s)" % (self.id, self.length, self.body.hex())


class Garbage:
    """Bytes before a start byte, or a header whose length field is below 4."""

    def __init__(self, raw, reason):
        self.raw = raw
        self.reason = reason

    def __repr__(self):
        return "Garbage(%s, %r)" % (self.raw.hex(), self.reason)


class FrameParser:
    """Resumable splitter of a byte stream into frames, by each frame's length field.

    feed() may be given any slicing of the stream; it returns the frames (and garbage) that are
    complete so far and keeps the rest. This is how a server reads the client: a peer that follows
    the format never produces garbage, so any Garbage item is worth a test failure.
    """

    def __init__(self):
        self._buffer = bytearray()

    def pending(self):
        """Bytes received that do not yet form a whole frame."""
        return bytes(self._buffer)

    def feed(self, data):
        self._buffer += data
        items = []
        while self._buffer:
            item = self._next()
            if item is None:
                break
            items.append(item)
        return items

    def _next(self):
        buffer = self._buffer
        # Looking for a frame start: everything before the next start byte is garbage.
        if buffer[0] != START_BYTE:
            end = buffer.find(bytes((START_BYTE,)))
            if end < 0:
                end = len(buffer)
            raw = bytes(buffer[:end])
            del buffer[:end]
            return Garbage(raw, "bytes before a start byte")
        # Header: start byte, id, length.
        if len(buffer) < 1 + HEADER_SIZE:
            return None
        msg_id, length = struct.unpack_from("<Hh", buffer, 1)
        if length < HEADER_SIZE:
            raw = bytes(buffer[:1 + HEADER_SIZE])
            del buffer[:1 + HEADER_SIZE]
            return Garbage(raw, "length field %d below %d" % (length, HEADER_SIZE))
        # Body: wait for all of it.
        total = 1 + length
        if len(buffer) < total:
            return None
        raw = bytes(buffer[:total])
        del buffer[:total]
        return Frame(msg_id, length, raw[1 + HEADER_SIZE:], raw)


def decode_stream(data):
    """Decode a complete byte stream into messages; anything else is a ProtocolError."""
    parser = FrameParser()
    messages = []
    for item in parser.feed(data):
        if isinstance(item, Garbage):
            raise ProtocolError("%s: %s" % (item.reason, item.raw.hex()))
        message = item.decode()
        if message.trailing:
            raise ProtocolError("%s body has %d bytes left over"
                                % (message.name, len(message.trailing)))
        messages.append(message)
    if parser.pending():
        raise ProtocolError("stream ends inside a frame: %s" % parser.pending().hex())
    return messages


# ---------------------------------------------------------------------------------------------
# Map and overlay layers

def compress_layers(layers, count, level=9):
    """zlib stream of the layers one after the other.

    layers is either one byte string of count * 400 bytes or a sequence of count byte strings of
    400 bytes. level 0 gives stored blocks, whose bytes do not depend on the zlib version.
    """
    if isinstance(layers, (bytes, bytearray)):
        data = bytes(layers)
    else:
        layers = list(layers)
        if len(layers) != count:
            raise ValueError("expected %d layers, got %d" % (count, len(layers)))
        for layer in layers:
            if len(layer) != LAYER_SIZE:
                raise ValueError("a layer is %d bytes, not %d" % (len(layer), LAYER_SIZE))
        data = b"".join(bytes(layer) for layer in layers)
    if len(data) != count * LAYER_SIZE:
        raise ValueError("layer data is %d bytes, not %d" % (len(data), count * LAYER_SIZE))
    return zlib.compress(data, level)


def inflate_layers(data, count):
    """The layers a receiver fills from DATA: inflate up to count * 400 bytes, zero-fill the rest.

    A corrupt or short stream yields what was inflated before the fault, as the client keeps it.
    """
    total = count * LAYER_SIZE
    out = bytearray()
    inflater = zlib.decompressobj()
    # One input byte at a time, so that a fault loses only what that byte would have produced.
    for index in range(len(data)):
        if inflater.eof or len(out) >= total:
            break
        try:
            out += inflater.decompress(data[index:index + 1])
        except zlib.error:
            break
    out = bytes(out[:total]).ljust(total, b"\x00")
    return [out[i * LAYER_SIZE:(i + 1) * LAYER_SIZE] for i in range(count)]


# ---------------------------------------------------------------------------------------------
# Message constructors with the protocol's names and zero values as defaults

def sync_event(ticks, subtype=0):
    return Message(EVENT_SYNC, SUBTYPE=subtype, TICKS=ticks)


def say_event(player, text, ticks, subtype=0):
    return Message(EVENT_SAY, SUBTYPE=subtype, TICKS=ticks, PLAYER=player, TEXT=text)


def text_event(strings, ticks, subtype=0):
    return Message(EVENT_TEXT, SUBTYPE=subtype, TICKS=ticks, STRINGS=list(strings))


def channel_event(player, text, num, name, ticks, subtype=0):
    return Message(EVENT_CHANNEL, SUBTYPE=subtype, TICKS=ticks, PLAYER=player, TEXT=text,
                   NUM=num, NAME=name)


def facing_event(player_num, direction, ticks, subtype=0):
    return Message(EVENT_FACING, SUBTYPE=subtype, TICKS=ticks, PLAYERNUM=player_num,
                   RIKTNING=direction)


def position_event(player_num, x, y, ticks, subtype=0):
    return Message(EVENT_POSITION, SUBTYPE=subtype, TICKS=ticks, PLAYERNUM=player_num, X=x, Y=y)


def player_info_event(player_num, is_you, name, ticks, subtype=0):
    return Message(EVENT_PLAYER_INFO, SUBTYPE=subtype, TICKS=ticks, PLAYERNUM=player_num,
                   ISYOU=bool(is_you), NAME=name)


def _layer_data(layers, data, count, capacity, level, allow_oversize):
    if data is None:
        data = compress_layers(layers if layers is not None else bytes(count * LAYER_SIZE),
                               count, level)
    data = bytes(data)
    if len(data) > capacity and not allow_oversize:
        raise ValueError("DATA of %d bytes exceeds the receiver's %d bytes" % (len(data), capacity))
    return data


def map_event(x, y, ticks, layers=None, data=None, subtype=0, level=9, allow_oversize=False):
    """A map event. Give layers (3 x 400 bytes, compressed here) or data (the raw DATA bytes)."""
    data = _layer_data(layers, data, MAP_LAYERS, MAP_DATA_CAPACITY, level, allow_oversize)
    return Message(EVENT_MAP, SUBTYPE=subtype, TICKS=ticks, X=x, Y=y, DATA=data)


def overlay_event(x, y, ticks, version=0, overlay=0, layers=None, data=None, subtype=0, level=9,
                  allow_oversize=False):
    """An overlay event. Give layers (2 x 400 bytes) or data (the raw DATA bytes)."""
    data = _layer_data(layers, data, OVERLAY_LAYERS, OVERLAY_DATA_CAPACITY, level, allow_oversize)
    return Message(EVENT_OVERLAY, SUBTYPE=subtype, TICKS=ticks, X=x, Y=y, VERSION=version,
                   OVERLAY=overlay, DATA=data)


def login_form(login="", password="", ok=False):
    return Message(FORM_LOGIN, OK=ok, LOGIN=login, PASSWORD=password)


def player_form(players=(), selected="", ok=False):
    return Message(FORM_PLAYER_SELECT, OK=ok, PLAYERS=list(players), SELECTED=selected)


def server_data(server, description):
    return Message(DATA_SERVER, SERVER=server, DESCRIPTION=description)


def server_form(servers=(), ok=False):
    """servers: Data::Server messages or (server, description) pairs."""
    elements = [s if isinstance(s, Message) else server_data(*s) for s in servers]
    return Message(FORM_SERVER_SELECT, OK=ok, DATA=elements)


def command_say(text, ticks, subtype=0):
    return Message(COMMAND_SAY, SUBTYPE=subtype, TICKS=ticks, TEXT=text)
