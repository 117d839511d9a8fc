#!/usr/bin/python3
"""Writes tiny image-classifier models of pruv's two shapes under their catalog
file names, unpadded (the tests grow them to the catalog sizes themselves).

Usage: make_tiny_clip.py KIND OUT_DIR

KIND:
  clip                   clip-vit-base-patch32.int8.onnx + .tokenizer.json
  clip-no-image-embeds   the same without the output image_embeds
  clip-few-logits        logits_per_image holds one value whatever the prompts
  clip-no-logits         the logits output is named "logits" instead of logits_per_image
  mobileclip             mobileclip2-s2.vision.onnx, .text.onnx, .tokenizer.json
  mobileclip-text-rank1  the text encoder returns a rank-1 tensor [n]
  mobileclip-text-short  the text encoder returns [1,4] whatever n

Tokenizer (both shapes, one content): CLIP byte-level BPE; ids 0..255 are the
byte alphabet, 256..511 the same with "</w>", then whole-word merges for a few
words; 49406 <|startoftext|>, 49407 <|endoftext|>.  Any ASCII text encodes.

Token table E[49408, 4]: "red" = (1,0,0,0), "green" = (0,1,0,0),
"blue" = (0,0,1,0), 49407 = (0,0,0,1), every other id 0 (the pad id 0 too).
A prompt's text vector t = sum of E over its tokens.

CLIP: inputs input_ids i64 [n,L], pixel_values f32 [1,3,224,224],
attention_mask i64 [n,L].  The image is un-normalised with the CLIP
mean/std, F = (mean r, mean g, mean b, 1) = image_embeds [1,4];
t sums only tokens whose mask is 1; logits_per_image [1,n] = 10 * t . F.
Solid red image, prompt "red": 10 * (1 + 1) = 20; "green": 10.

MobileCLIP2: vision pixel_values f32 [1,3,256,256] -> output 0 [1,4] =
(mean r, mean g, mean b, 0) of the input as given; text input_ids i64 [n,77]
-> output 0 [n,4] = t over all 77 positions (no mask).
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
CLIP_MEAN = [0.48145466, 0.4578275, 0.40821073]
CLIP_STD = [0.26862954, 0.26130258, 0.27577711]
START, END = 49406, 49407
WORDS = ["red", "green", "blue", "a", "photo", "of", "the", "image", "plain", "picture",
         "background", "person", "dog", "cat", "people", "animal"]


def byte_alphabet():
    keep = (list(range(ord("!"), ord("~") + 1)) + list(range(ord("\u00a1"), ord("\u00ac") + 1))
            + list(range(ord("\u00ae"), ord("\u00ff") + 1)))
    table = {b: chr(b) for b in keep}
    extra = 0
    for b in range(256):
        if b not in table:
            table[b] = chr(256 + extra)
            extra += 1
    return [table[b] for b in range(256)]


def tokenizer():
    alphabet = byte_alphabet()
    vocab = {}
    for c in alphabet:
        vocab.setdefault(c, len(vocab))
    for c in alphabet:
        vocab.setdefault(c + "</w>", len(vocab))
    merges = []
    # Longest words first, so that their merges outrank pairs inside shorter words.
    for w in sorted(WORDS, key=len, reverse=True):
        syms = list(w[:-1]) + [w[-1] + "</w>"]
        cur = syms[0]
        for s in syms[1:]:
            if (cur, s) not in merges:
                merges.append((cur, s))
            cur = cur + s
            vocab.setdefault(cur, len(vocab))
    vocab["<|startoftext|>"] = START
    vocab["<|endoftext|>"] = END

    def special(content, id_, normalized):
        return {"id": id_, "content": content, "single_word": False, "lstrip": False,
                "rstrip": False, "normalized": normalized, "special": True}

    tok = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [special("<|startoftext|>", START, True),
                         special("<|endoftext|>", END, False)],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "NFC"},
            {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "},
            {"type": "Lowercase"}]},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split",
             "pattern": {"Regex": "<\\|startoftext\\|>|<\\|endoftext\\|>|'s|'t|'re|'ve|'m|'ll|'d|"
                                  "[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"},
             "behavior": "Removed", "invert": True},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True,
             "use_regex": False}]},
        "post_processor": {"type": "RobertaProcessing", "sep": ["<|endoftext|>", END],
                           "cls": ["<|startoftext|>", START], "trim_offsets": False,
                           "add_prefix_space": False},
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True,
                    "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": "<|endoftext|>",
                  "continuing_subword_prefix": "", "end_of_word_suffix": "</w>",
                  "fuse_unk": False, "byte_fallback": False, "vocab": vocab,
                  "merges": [a + " " + b for a, b in merges]},
    }
    return tok, vocab


def token_table(vocab):
    E = np.zeros((END + 1, 4), np.float32)
    E[vocab["red</w>"], 0] = 1
    E[vocab["green</w>"], 1] = 1
    E[vocab["blue</w>"], 2] = 1
    E[END, 3] = 1
    return E


def const(name, arr):
    return numpy_helper.from_array(np.asarray(arr), name)


def vi(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def model_of(graph):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                          producer_name="pruv-tests")
    m.ir_version = 8
    onnx.checker.check_model(m)
    return m


def clip_model(E, kind):
    inits = [const("E", E),
             const("std", np.array(CLIP_STD, np.float32).reshape(1, 3, 1, 1)),
             const("mean", np.array(CLIP_MEAN, np.float32).reshape(1, 3, 1, 1)),
             const("ten", np.array(10.0, np.float32)),
             const("zero", np.array(0.0, np.float32)),
             const("one", np.array(1.0, np.float32)),
             const("ax1", np.array([1], np.int64)),
             const("ax2", np.array([2], np.int64)),
             const("s0", np.array([0], np.int64)),
             const("s1", np.array([1], np.int64))]
    logits_name = "logits" if kind == "clip-no-logits" else "logits_per_image"
    nodes = [
        helper.make_node("Mul", ["pixel_values", "std"], ["px_s"]),
        helper.make_node("Add", ["px_s", "mean"], ["px"]),
        helper.make_node("ReduceMean", ["px"], ["rgb"], axes=[2, 3], keepdims=0),
        helper.make_node("Slice", ["rgb", "s0", "s1", "ax1"], ["rgb0"]),
        helper.make_node("Mul", ["rgb0", "zero"], ["zcol"]),
        helper.make_node("Add", ["zcol", "one"], ["ocol"]),
        helper.make_node("Concat", ["rgb", "ocol"], ["F"], axis=1),
        helper.make_node("Gather", ["E", "input_ids"], ["tok"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "ax2"], ["mask3"]),
        helper.make_node("Mul", ["tok", "mask3"], ["tok_m"]),
        helper.make_node("ReduceSum", ["tok_m", "ax1"], ["t"], keepdims=0),
        helper.make_node("Transpose", ["F"], ["Ft"], perm=[1, 0]),
        helper.make_node("MatMul", ["t", "Ft"], ["dots"]),
        helper.make_node("Mul", ["dots", "ten"], ["logits_per_text"]),
        helper.make_node("Transpose", ["logits_per_text"], ["lpi"], perm=[1, 0]),
        helper.make_node("Identity", ["t"], ["text_embeds"]),
    ]
    if kind == "clip-few-logits":
        nodes.append(helper.make_node("Slice", ["lpi", "s0", "s1", "ax1"], [logits_name]))
    else:
        nodes.append(helper.make_node("Identity", ["lpi"], [logits_name]))
    inputs = [vi("input_ids", TensorProto.INT64, ["text_batch_size", "sequence_length"]),
              vi("pixel_values", TensorProto.FLOAT, ["image_batch_size", 3, 224, 224]),
              vi("attention_mask", TensorProto.INT64, ["text_batch_size", "sequence_length"])]
    outputs = [vi(logits_name, TensorProto.FLOAT, ["image_batch_size", "text_batch_size"]),
               vi("logits_per_text", TensorProto.FLOAT, ["text_batch_size", "image_batch_size"]),
               vi("text_embeds", TensorProto.FLOAT, ["text_batch_size", 4])]
    if kind != "clip-no-image-embeds":
        nodes.append(helper.make_node("Identity", ["F"], ["image_embeds"]))
        outputs.append(vi("image_embeds", TensorProto.FLOAT, ["image_batch_size", 4]))
    return model_of(helper.make_graph(nodes, "tiny_clip", inputs, outputs, inits))


def mobileclip_vision():
    inits = [const("zero", np.array(0.0, np.float32)), const("ax1", np.array([1], np.int64)),
             const("s0", np.array([0], np.int64)), const("s1", np.array([1], np.int64))]
    nodes = [helper.make_node("ReduceMean", ["pixel_values"], ["rgb"], axes=[2, 3], keepdims=0),
             helper.make_node("Slice", ["rgb", "s0", "s1", "ax1"], ["rgb0"]),
             helper.make_node("Mul", ["rgb0", "zero"], ["zcol"]),
             helper.make_node("Concat", ["rgb", "zcol"], ["image_embeds"], axis=1)]
    g = helper.make_graph(nodes, "tiny_mobileclip_vision",
                          [vi("pixel_values", TensorProto.FLOAT, ["batch", 3, 256, 256])],
                          [vi("image_embeds", TensorProto.FLOAT, ["batch", 4])], inits)
    return model_of(g)


def mobileclip_text(E, kind):
    inits = [const("E", E), const("ax0", np.array([0], np.int64)),
             const("ax1", np.array([1], np.int64)), const("ax01", np.array([0, 1], np.int64))]
    nodes = [helper.make_node("Gather", ["E", "input_ids"], ["tok"], axis=0)]
    if kind == "mobileclip-text-rank1":
        nodes.append(helper.make_node("ReduceSum", ["tok", "ax1"], ["t2"], keepdims=0))
        nodes.append(helper.make_node("ReduceSum", ["t2", "ax1"], ["text_embeds"], keepdims=0))
        out = vi("text_embeds", TensorProto.FLOAT, ["batch"])
    elif kind == "mobileclip-text-short":
        nodes.append(helper.make_node("ReduceSum", ["tok", "ax01"], ["t1"], keepdims=0))
        nodes.append(helper.make_node("Unsqueeze", ["t1", "ax0"], ["text_embeds"]))
        out = vi("text_embeds", TensorProto.FLOAT, [1, 4])
    else:
        nodes.append(helper.make_node("ReduceSum", ["tok", "ax1"], ["text_embeds"], keepdims=0))
        out = vi("text_embeds", TensorProto.FLOAT, ["batch", 4])
    g = helper.make_graph(nodes, "tiny_mobileclip_text",
                          [vi("input_ids", TensorProto.INT64, ["batch", 77])], [out], inits)
    return model_of(g)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    kind, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    tok, vocab = tokenizer()
    E = token_table(vocab)
    import json
    tok_text = json.dumps(tok, ensure_ascii=False)
    if kind.startswith("clip"):
        onnx.save(clip_model(E, kind), os.path.join(out, "clip-vit-base-patch32.int8.onnx"))
        with open(os.path.join(out, "clip-vit-base-patch32.tokenizer.json"), "w",
                  encoding="utf-8") as f:
            f.write(tok_text)
    elif kind.startswith("mobileclip"):
        onnx.save(mobileclip_vision(), os.path.join(out, "mobileclip2-s2.vision.onnx"))
        onnx.save(mobileclip_text(E, kind), os.path.join(out, "mobileclip2-s2.text.onnx"))
        with open(os.path.join(out, "mobileclip2-s2.tokenizer.json"), "w",
                  encoding="utf-8") as f:
            f.write(tok_text)
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    main()
