// Images (PNG, colours, gradients, bundle images with their scale) and rendering a view tree to PNG.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/files.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/render.h"
#include "platform/ui/testing.h"
#include "platform/ui/text_view.h"

namespace ui = platform::ui;
namespace fs = std::filesystem;

TEST(UiImage, PngRoundTripColoursAndGradients) {
  auto red = ui::Image::withColor(ui::Color::rgb255(226, 65, 95));
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->size(), (ui::Size{1, 1}));
  auto png = red->pngData();
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(png[0], 0x89);
  // The scale is an argument, not something read from the bytes: the same PNG could be loaded at
  // another scale.
  auto back = ui::Image::fromPNGData(png, 3);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->scale(), 3);
  // One step of an 8-bit channel is about 0.004, so a tolerance of 0.01 allows for rounding but
  // not for a wrong colour.
  EXPECT_NEAR(back->pixel(0, 0).red, 226 / 255.0, 0.01);
  EXPECT_EQ(ui::Image::fromPNGData({0x47, 0x49, 0x46}), nullptr);  // not a PNG
  EXPECT_TRUE(ui::Image::empty()->pngData().empty());

  auto g = ui::Image::linearGradient({ui::Color::black(), ui::Color::whiteColor()}, {100, 10});
  // The gradient runs from left to right. Sampling one pixel in from either end, at mid-height,
  // allows for the first and last columns not being pure black and white.
  EXPECT_LT(g->pixel(1, 5).red, 0.05);
  EXPECT_GT(g->pixel(98, 5).red, 0.95);
  EXPECT_EQ(g->pixel(50, 5).alpha, 1);  // opaque
}

TEST(UiImage, BundleImagesCarryTheirScale) {
  // Names are accepted both bare and with the "@3x.png" ending, and both forms give an image of
  // scale 3.
  for (const char* name : {"shanchu-5", "loginButton0", "loginButton1", "selectBox", "unSelectBox", "logozq@3x.png"}) {
    auto img = ui::Image::named(name, "TesselResource");
    ASSERT_NE(img, nullptr) << name;
    EXPECT_EQ(img->scale(), 3) << name;
    EXPECT_FALSE(img->pngData().empty());
  }
  EXPECT_EQ(ui::Image::named("logozq@3x.png", "TesselResource")->size(), (ui::Size{160, 45}));
  EXPECT_EQ(ui::Image::named("selectBox", "TesselResource")->size(), (ui::Size{14, 14}));
  EXPECT_EQ(ui::Image::named("missing", "TesselResource"), nullptr);
  EXPECT_EQ(ui::Image::named("selectBox", "NoSuchBundle"), nullptr);
  // The path leads back into the same bundle, to an image that exists, and is still refused: a
  // name may not climb out of its directory, wherever it ends up.
  EXPECT_EQ(ui::Image::named("../TesselResource.bundle/selectBox", "TesselResource"), nullptr);
}

TEST(UiRender, ChineseTextHasNoMissingGlyphsAndWritesAPng) {
  ui::testing::resetEnvironment();
  auto page = ui::make<ui::View>(ui::Rect(0, 0, 375, 667));
  page->setBackgroundColor(ui::Color::whiteColor());
  auto number = ui::make<ui::Label>();
  number->setAttributedText(ui::AttributedString("888****8888", {ui::Font::named("Helvetica", 20), ui::Color::black()}));
  number->sizeToFit();
  number->setFrame(ui::Rect(100, 285, number->frame().width(), number->frame().height()));
  auto button = ui::make<ui::Button>(ui::Rect(20, 370, 335, 40));
  button->setBackgroundImage(ui::Image::named("loginButton0", "TesselResource"));
  button->setAttributedTitle(ui::AttributedString("一键登录", {ui::Font::named("Helvetica", 16), ui::Color::whiteColor()}));
  button->layer().cornerRadius = 6;
  button->layer().masksToBounds = true;
  auto terms = ui::make<ui::TextView>(ui::Rect(34, 600, 321, 40));
  terms->textContainerInset = {};
  terms->setBackgroundColor(ui::Color::clear());
  ui::AttributedString s("登录即同意Razotel统一认证服务条款等条款", {ui::Font::named("Helvetica", 12)});
  ui::TextAttributes link;
  link.link = ui::Link::text("https://terms.example/");
  s.addAttributes(link, s.find("Razotel统一认证服务条款"));
  terms->setAttributedText(s);
  terms->setLinkTextAttributes({std::nullopt, ui::Color::rgb255(226, 65, 95)});
  auto box = ui::make<ui::ImageView>(ui::Image::named("unSelectBox", "TesselResource"));
  box->setFrame(ui::Rect(20, 600, 14, 14));
  page->addSubview(number);
  page->addSubview(button);
  page->addSubview(terms);
  page->addSubview(box);

  const fs::path dir = platform::files::makeTemporaryDirectory("ui-render");
  auto result = ui::render(*page, (dir / "page.png").string(), 2);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.unknownGlyphs, 0);
  EXPECT_EQ(result.width, 750);
  auto img = ui::Image::fromFile((dir / "page.png").string());
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->pixelHeight(), 1334);
  // The button's blue is where the button is; the page is white elsewhere.
  auto px = img->pixel(2 * 30, 2 * 390);
  EXPECT_GT(px.blue, 0.8);
  EXPECT_LT(px.red, 0.5);
  EXPECT_GT(img->pixel(10, 10).red, 0.95);

  // A tree holding a character no installed font has is counted.
  auto odd = ui::make<ui::Label>(ui::Rect(0, 0, 100, 30));
  odd->setText("\xF0\x9F\x80\x84");  // a mahjong tile: not in the installed fonts
  auto r2 = ui::render(*odd, (dir / "odd.png").string(), 1);
  EXPECT_GE(r2.unknownGlyphs, 1);

  // A snapshot carries the picture as layer contents.
  auto snap = button->snapshotView();
  ASSERT_NE(snap->layer().contents, nullptr);
  EXPECT_EQ(snap->frame(), button->frame());
}
