#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes the stand-in's query text encoder: a small real ONNX model in the shape of the real one.

    /usr/bin/python3 make_text_model.py TOKENIZER_JSON OUT_FILE

Needs Debian's python3-onnx (the pyenv python3 that may come first on PATH has no onnx, hence
/usr/bin/python3). The model has the real encoder's input and outputs:

  input  "text"          int32 [1, n]     the query's token ids
  output "text_embeds"   float32 [1, 768] the sum of the rows the ids pick from a table
  output "token_embeds"  float32 [1, n, 768] the picked rows

The table has a row for every id of the tokenizer description given (so every query the
installed tokenizer makes runs), 768 wide like the stand-in's image embeddings (/api/v1/embed),
so that query vectors and photo vectors can be compared. Row 0 (the padding id) is zeros, so
padding adds nothing; every other row is drawn from SHA-256 in counter mode over the token's id,
so equal queries give equal vectors and the file is the same bytes on every machine.
"""

import hashlib
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
WIDTH = 768


def token_count(tokenizer_path):
    with open(tokenizer_path, encoding="utf-8") as f:
        description = json.load(f)
    ids = list(description["model"]["vocab"].values())
    ids += [token["id"] for token in description.get("added_tokens", [])]
    return max(ids) + 1


def row(token_id):
    words = bytearray()
    block = 0
    while len(words) < WIDTH * 4:
        words += hashlib.sha256(f"text-model\n{token_id}\n{block}".encode("utf-8")).digest()
        block += 1
    values = np.frombuffer(bytes(words[: WIDTH * 4]), dtype=">u4").astype(np.float64)
    values = values / 4294967295.0 * 2.0 - 1.0
    return (values / np.linalg.norm(values)).astype(np.float32)


def model(rows):
    table = np.zeros((rows, WIDTH), dtype=np.float32)
    for token_id in range(1, rows):
        table[token_id] = row(token_id)
    graph = helper.make_graph(
        [helper.make_node("Gather", ["table", "text"], ["token_embeds"], axis=0),
         helper.make_node("ReduceSum", ["token_embeds", "axes"], ["text_embeds"], keepdims=0)],
        "text_encoder",
        [helper.make_tensor_value_info("text", TensorProto.INT32, [1, "n"])],
        [helper.make_tensor_value_info("text_embeds", TensorProto.FLOAT, [1, WIDTH]),
         helper.make_tensor_value_info("token_embeds", TensorProto.FLOAT, [1, "n", WIDTH])],
        [numpy_helper.from_array(table, name="table"),
         numpy_helper.from_array(np.array([1], dtype=np.int64), name="axes")])
    made = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                             producer_name="zentu-cloud-standin", producer_version="1")
    # Fixed, not the installed onnx's newest, so that the bytes do not move with its version.
    made.ir_version = 8
    onnx.checker.check_model(made, full_check=True)
    return made


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_text_model.py TOKENIZER_JSON OUT_FILE")
    tokenizer, out = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    data = model(token_count(tokenizer)).SerializeToString(deterministic=True)
    # Written beside and moved over, so that a stand-in starting meanwhile never reads half a file.
    partial = out + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, out)


if __name__ == "__main__":
    main()
