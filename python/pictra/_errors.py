"""The exception of refused operations."""


class Refused(ValueError):
    """A library member refused the call and changed nothing.

    ``member`` names it (e.g. ``"fnPIC_Filters"``), ``code`` is its result
    code and ``text`` the library's words for that code.
    """

    def __init__(self, member: str, code: int, text: str) -> None:
        super().__init__(f"{member}: {text} (code {code})")
        self.member = member
        self.code = code
        self.text = text

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.member, self.code, self.text))
