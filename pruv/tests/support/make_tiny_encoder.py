#!/usr/bin/python3
"""Writes a tiny sentence-encoder ONNX model and a matching WordPiece
tokenizer.json, shaped like one of pruv's two text-embedding models.

Usage: make_tiny_encoder.py KIND MODEL_PATH TOKENIZER_PATH [--pad-model BYTES] [--pad-tokenizer BYTES]

KIND:
  gemma         inputs input_ids, attention_mask; outputs token_embeddings [N,T,768]
                and sentence_embedding [N,768] (masked sum of token embeddings)
  gemma-flat    like gemma but sentence_embedding is [N] (rank 1)
  gemma-noname  like gemma but without an output named sentence_embedding
  bge           inputs input_ids, attention_mask, token_type_ids; outputs
                last_hidden_state [N,T,384] (token t = emb(t) + type(t) + masked sum)
                and pooler_output [N,384]
  bge-notti     like bge without the token_type_ids input
  bge-flat      like bge-notti but the first output is [N,384]
  bge-zero      like bge-notti but every output value is 0
  bge-types     like bge (with token_type_ids) but every output value is the sum
                of the row's token type ids: all zero exactly when they are
  bge-batch     like bge-notti but every output value also grows by 0.001 per
                row of the batch, so a text's vector depends on how many texts
                share its run

Padding tokens (mask 0) never change a row's result, so a padded row equals
the same text embedded alone.  The tokenizer lower-cases, splits on white
space and punctuation, and knows a few whole words plus single letters and
digits (with ## continuations), so any ASCII text tokenizes.
"""
import json
import string
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]"]
WORDS = ["invoice", "total", "due", "payment", "amount", "recipe", "flour", "sugar", "bake",
         "oven", "meeting", "agenda", "notes", "task", "classification", "query", "title",
         "none", "text", "search", "result", "represent", "this", "sentence", "for",
         "searching", "relevant", "passages", "the", "of", "and", "a", "to", "is", "hello",
         "world", "code", "function", "return"]


def vocab():
    toks = list(SPECIALS)
    toks += list(string.ascii_lowercase) + list(string.digits)
    toks += list("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")
    toks += ["##" + c for c in string.ascii_lowercase + string.digits]
    toks += [w for w in WORDS if w not in toks]
    return {t: i for i, t in enumerate(toks)}


def tokenizer_json(v):
    special = lambda tok: {"id": v[tok], "content": tok, "single_word": False, "lstrip": False,
                           "rstrip": False, "normalized": False, "special": True}
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [special(t) for t in SPECIALS],
        "normalizer": {"type": "BertNormalizer", "clean_text": True,
                       "handle_chinese_chars": True, "strip_accents": None,
                       "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {
                "[CLS]": {"id": "[CLS]", "ids": [v["[CLS]"]], "tokens": ["[CLS]"]},
                "[SEP]": {"id": "[SEP]", "ids": [v["[SEP]"]], "tokens": ["[SEP]"]},
            },
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": v},
    }


def build(kind, vocab_size):
    rng = np.random.default_rng(7)
    gemma = kind.startswith("gemma")
    width = 768 if gemma else 384
    emb = rng.standard_normal((vocab_size, width)).astype(np.float32)
    emb[0, :] = 0.0  # the pad id
    inits = [numpy_helper.from_array(emb, "emb"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "axis1")]
    if kind == "gemma-flat":
        inits.append(numpy_helper.from_array(np.array([1, 2], dtype=np.int64), "axis12"))
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
              helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"])]
    nodes = [helper.make_node("Gather", ["emb", "input_ids"], ["tok"], axis=0),
             helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
             helper.make_node("Unsqueeze", ["mask_f", "axis2"], ["mask3"])]
    tok = "tok"
    if kind in ("bge", "bge-types"):
        type_emb = rng.standard_normal((2, width)).astype(np.float32)
        inits.append(numpy_helper.from_array(type_emb, "type_emb"))
        inputs.append(helper.make_tensor_value_info("token_type_ids", TensorProto.INT64,
                                                    ["batch", "seq"]))
        nodes.append(helper.make_node("Gather", ["type_emb", "token_type_ids"], ["typ"], axis=0))
        nodes.append(helper.make_node("Add", ["tok", "typ"], ["tok_t"]))
        tok = "tok_t"
    nodes.append(helper.make_node("Mul", [tok, "mask3"], ["masked"]))
    outputs = []

    def output(op, ins, name, shape, **attrs):
        # A node whose one result is the graph's float output `name`.
        nodes.append(helper.make_node(op, ins, [name], **attrs))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))

    if gemma:
        nodes.append(helper.make_node("ReduceSum", ["masked", "axis1"], ["pooled"], keepdims=0))
        output("Identity", [tok], "token_embeddings", ["batch", "seq", width])
        if kind == "gemma":
            output("Identity", ["pooled"], "sentence_embedding", ["batch", width])
        elif kind == "gemma-flat":
            output("ReduceSum", ["masked", "axis12"], "sentence_embedding", ["batch"], keepdims=0)
        elif kind == "gemma-noname":
            output("Identity", ["pooled"], "pooled_output", ["batch", width])
        else:
            raise SystemExit("unknown kind " + kind)
    else:
        nodes.append(helper.make_node("ReduceSum", ["masked", "axis1"], ["summed"], keepdims=1))
        nodes.append(helper.make_node("Add", [tok, "summed"], ["hidden"]))
        nodes.append(helper.make_node("ReduceSum", ["masked", "axis1"], ["pooler_output"],
                                      keepdims=0))
        if kind == "bge-types":
            inits.append(numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"))
            nodes.append(helper.make_node("Cast", ["token_type_ids"], ["types_f"],
                                          to=TensorProto.FLOAT))
            nodes.append(helper.make_node("ReduceSum", ["types_f", "axis1"], ["types_sum"],
                                          keepdims=1))
            nodes.append(helper.make_node("Unsqueeze", ["types_sum", "axis2"], ["types_sum3"]))
            nodes.append(helper.make_node("Mul", ["hidden", "zero"], ["hidden_zero"]))
            output("Add", ["hidden_zero", "types_sum3"], "last_hidden_state",
                   ["batch", "seq", width])
        elif kind == "bge-batch":
            inits.append(numpy_helper.from_array(np.array([0], dtype=np.int64), "first"))
            inits.append(numpy_helper.from_array(np.array(0.001, dtype=np.float32), "per_row"))
            nodes.append(helper.make_node("Shape", ["input_ids"], ["ids_shape"]))
            nodes.append(helper.make_node("Gather", ["ids_shape", "first"], ["rows"], axis=0))
            nodes.append(helper.make_node("Cast", ["rows"], ["rows_f"], to=TensorProto.FLOAT))
            nodes.append(helper.make_node("Mul", ["rows_f", "per_row"], ["shift"]))
            output("Add", ["hidden", "shift"], "last_hidden_state", ["batch", "seq", width])
        elif kind in ("bge", "bge-notti"):
            output("Identity", ["hidden"], "last_hidden_state", ["batch", "seq", width])
        elif kind == "bge-flat":
            output("Identity", ["pooler_output"], "last_hidden_state", ["batch", width])
        elif kind == "bge-zero":
            inits.append(numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"))
            output("Mul", ["hidden", "zero"], "last_hidden_state", ["batch", "seq", width])
        else:
            raise SystemExit("unknown kind " + kind)
        outputs.append(helper.make_tensor_value_info("pooler_output", TensorProto.FLOAT,
                                                     ["batch", width]))
    graph = helper.make_graph(nodes, "tiny_encoder", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main(argv):
    if len(argv) < 4:
        raise SystemExit(__doc__)
    kind, model_path, tok_path = argv[1], argv[2], argv[3]
    pad_model = pad_tok = 0
    rest = argv[4:]
    while rest:
        flag, value = rest[0], int(rest[1])
        rest = rest[2:]
        if flag == "--pad-model":
            pad_model = value
        elif flag == "--pad-tokenizer":
            pad_tok = value
        else:
            raise SystemExit("unknown option " + flag)
    v = vocab()
    model = build(kind, len(v))
    data = model.SerializeToString()
    if len(data) < pad_model:
        model.doc_string = " " * (pad_model - len(data) + 16)
        data = model.SerializeToString()
    with open(model_path, "wb") as f:
        f.write(data)
    text = json.dumps(tokenizer_json(v), ensure_ascii=False)
    if len(text) < pad_tok:
        text += " " * (pad_tok - len(text))
    with open(tok_path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
